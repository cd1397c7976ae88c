/*
 * Derives from the entity registry, once per process, the layout and SQL texts of each
 * synchronised record type, and reads and changes records through them without knowing their C++
 * type. The first ShapeOf call builds all the shapes into one static map, and later calls hand out
 * pointers into it. The helpers reach a member by its column number, which indexes the parallel
 * vectors of columns, references and operations alike. The mark functions at the end change the
 * sync_time values from which the next exchange starts.
 */
#include "api/services/sync/records.h"

#include <map>

#include "api/db/orm.h"
#include "api/services/entity_registry.h"

namespace tolva::services::syncrec {
namespace {

using db::SyncField;

// Steps depend on each other: the column pointer must be set before Shape::column is used for
// references and keys, and the keys must be complete before keeps_deleted is decided. The shape
// points into the record's description, which must outlive it.
Shape BuildShape(const EntityLine& e) {
    Shape s;
    s.received = std::make_shared<db::RecordColumns>();
    s.type = e.type;
    s.table = e.table;
    s.record = e.record;
    s.columns = &e.record->columns();
    s.received->table = s.columns->table;
    // This is a copy because the synced columns are appended to it next; the record's own JSON
    // description must not gain them.
    s.json = std::make_shared<db::RecordJson>(e.record->json());
    {
        const auto& columns = e.record->columns();
        for (size_t i = 0; i < columns.columns.size(); ++i)
            if (const auto* ops = columns.columns[i].synced)
                s.json->push_back(db::JsonMember{columns.columns[i].name, 0u, columns.refs[i], ops});
    }
    s.received_json = std::make_shared<db::RecordJson>();
    // Members that exist only in JSON are dropped, except the deletion flag and local_id, which a
    // received record still needs decoded.
    for (const auto& m : *s.json)
        if (!(m.flags & db::flag::JsonOnly) || m.key == "is_deleted" || m.key == "local_id")
            s.received_json->push_back(m);
    s.quoted = db::quote_ident(e.table);
    const auto& cols = s.columns->columns;
    std::string list;
    for (size_t i = 0; i < cols.size(); ++i) {
        const auto& c = cols[i];
        if (c.primary) s.id_col = static_cast<int>(i);
        // A type with no such column keeps sync_at null, and SyncOf then returns nullptr for its
        // records.
        if (c.sync >= 0) {
            s.sync_at = s.columns->refs[i].at;
            if (c.sync == static_cast<int>(SyncField::UUID)) s.has_uuid = true;
            if (c.sync == static_cast<int>(SyncField::Deleted)) s.has_deleted = true;
        }
        if (c.name == "status") s.document = true;
        if (!list.empty()) list += ", ";
        list += db::quote_ident(c.name);
        // These three columns stay out of the received set, so an update built from it cannot
        // overwrite them. Columns, refs and ops are pushed together to keep their indexes aligned.
        const bool kept = c.sync == static_cast<int>(SyncField::UUID) ||
                          c.sync == static_cast<int>(SyncField::Added) ||
                          c.sync == static_cast<int>(SyncField::Edited);
        if (!kept) {
            s.received->columns.push_back(c);
            s.received->refs.push_back(s.columns->refs[i]);
            s.received->ops.push_back(s.columns->ops[i]);
        }
    }
    // The list follows the order of s.columns, with which ReadRow later reads the row.
    s.select = "SELECT " + list + " FROM " + s.quoted;
    s.insert_with_id = db::insert_text(s.quoted, cols, true);
    s.insert_new = db::insert_text(s.quoted, cols, false);
    s.update_received = db::update_text(s.quoted, s.received->columns, true, false);
    {
        // Numbered as bind_update binds: the columns in order, then the id.
        std::string sets, differs, marks, marks_differ;
        // Both statements share one numbering, so the same binding serves either. With received
        // columns id, name and sync_time, name is ?1, sync_time ?2 and id ?3. The content
        // statement sets both columns if name differs; the marks statement uses only ?2 and ?3.
        int at = 0;
        for (const auto& c : s.received->columns) {
            if (c.primary) continue;
            const std::string p = "?" + std::to_string(++at);
            const std::string set = db::quote_ident(c.name) + " = " + p;
            // IS NOT also compares NULL; with <> a change to or from NULL would give NULL and the
            // row would be skipped.
            const std::string is_not = db::quote_ident(c.name) + " IS NOT " + p;
            (sets.empty() ? sets : sets += ", ") += set;
            const bool mark = c.sync == static_cast<int>(SyncField::ServerID) ||
                              c.sync == static_cast<int>(SyncField::SyncTime);
            if (mark) {
                (marks.empty() ? marks : marks += ", ") += set;
                (marks_differ.empty() ? marks_differ : marks_differ += " OR ") += is_not;
            } else {
                (differs.empty() ? differs : differs += " OR ") += is_not;
            }
        }
        const std::string id = "\"id\" = ?" + std::to_string(at + 1);
        // With either list empty the SQL would be malformed, so both texts then stay empty.
        if (!differs.empty() && !marks.empty()) {
            s.update_received_content =
                "UPDATE " + s.quoted + " SET " + sets + " WHERE " + id + " AND (" + differs + ")";
            // OR IGNORE leaves the row as it is when the new marks would break a unique index,
            // where a plain update would fail.
            s.update_received_marks = "UPDATE OR IGNORE " + s.quoted + " SET " + marks + " WHERE " + id +
                                      " AND (" + marks_differ + ")";
        }
    }
    // A column name the table lacks is stored as -1, which IntAt and SetIntAt accept and pass
    // over.
    if (e.refs)
        for (const auto& r : e.refs()) s.refs.push_back({s.column(r.column), r.service, r.may_be_empty});
    if (e.record->indexes)
        for (const auto& ix : e.record->indexes()) {
            if (!ix.unique_) continue;
            Shape::Key key;
            std::string where;
            bool usable = true;
            // Splits the index's column list at the commas and trims blanks: "a, b" gives two JSON
            // keys and a condition with two placeholders in the same order.
            for (std::string_view rest = ix.columns; usable && !rest.empty();) {
                const size_t comma = rest.find(',');
                std::string_view name = rest.substr(0, comma);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
                while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
                const int col = s.column(name);
                // One column that cannot be used discards the whole index, because matching on the
                // rest of the key could find an unrelated row.
                usable =
                    col >= 0 && !cols[static_cast<size_t>(col)].key.empty() && name != "uuid" && name != "id";
                if (!usable) break;
                key.json.push_back(cols[static_cast<size_t>(col)].key);
                if (!where.empty()) where += " AND ";
                where += db::quote_ident(name) + " = ?";
            }
            if (!usable || key.json.empty()) continue;
            // The condition of a partial index is added, so that only rows the index covers can
            // match.
            if (!ix.where_.empty()) (where += " AND ") += std::string(ix.where_);
            key.select = "SELECT \"id\" FROM " + s.quoted + " WHERE " + where + " ORDER BY \"id\" LIMIT 1";
            s.keys.push_back(std::move(key));
        }
    s.keeps_deleted = s.has_deleted && s.sync_at && !s.document && s.keys.empty();
    return s;
}

const std::map<std::string_view, Shape>& Shapes() {
    // A static local is initialised once, even when threads arrive together. If two registry lines
    // share a type, emplace keeps the first.
    static const std::map<std::string_view, Shape> shapes = [] {
        std::map<std::string_view, Shape> m;
        for (const auto& e : Entities())
            if (e.record && !e.table.empty()) m.emplace(e.type, BuildShape(e));
        return m;
    }();
    return shapes;
}

}  // namespace

// Returns the position in declaration order, or -1 when the name is not found.
int Shape::column(std::string_view name) const {
    const auto& cols = columns->columns;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name == name) return static_cast<int>(i);
    return -1;
}

const Shape* ShapeOf(std::string_view type) {
    const auto& m = Shapes();
    auto it = m.find(type);
    return it == m.end() ? nullptr : &it->second;
}

Instance Make(const Shape& s) {
    // The instance carries the record's own destroy function, since a void pointer cannot be
    // deleted by type.
    return Instance(s.record->make(), s.record->destroy);
}

// Integer members are told apart by the column functions of their type.
std::optional<int64_t> IntAt(const Shape& s, const void* rec, int col) {
    if (col < 0) return std::nullopt;
    // The address of the operations table identifies the member's type, so the cast below matches
    // what is stored there.
    const auto* ops = s.columns->ops[static_cast<size_t>(col)];
    const void* m = s.columns->refs[static_cast<size_t>(col)].get(rec);
    if (ops == &db::detail::column_ops<int64_t>) return *static_cast<const int64_t*>(m);
    if (ops == &db::detail::column_ops<int>) return *static_cast<const int*>(m);
    return std::nullopt;
}

// A column of another type, or column -1, is left alone without an error.
void SetIntAt(const Shape& s, void* rec, int col, int64_t v) {
    if (col < 0) return;
    const auto* ops = s.columns->ops[static_cast<size_t>(col)];
    void* m = s.columns->refs[static_cast<size_t>(col)].get(rec);
    if (ops == &db::detail::column_ops<int64_t>)
        *static_cast<int64_t*>(m) = v;
    else if (ops == &db::detail::column_ops<int>)
        *static_cast<int*>(m) = static_cast<int>(v);
}

db::Result<bool> ReadRow(db::Conn& c, const Shape& s, int64_t id, void* rec) {
    auto st = c.cached(s.select + " WHERE \"id\" = ?");
    if (!st) return std::unexpected(st.error());
    if (auto r = (*st)->bind(1, id); !r) return std::unexpected(r.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    // When no row has the id, the record is left untouched.
    if (!*row) return false;
    db::read_columns(**st, *s.columns, rec);
    return true;
}

StoreTexts TextsOf(std::string_view service) {
    // Texts not set below keep the defaults of StoreTexts; Calendar, for instance, changes only
    // the commit message.
    StoreTexts t;
    if (service == "TimeActivity" || service == "TimeActivitySummarized") {
        t.create = "Sync create fails: %s";
        t.update = "Sync update fails: %s";
        t.remove = "Sync delete fails: %s";
    } else if (service == "Calendar") {
        t.commit = "Calendar store fails: %s";
    } else if (service == "TimeAttendance") {
        t.commit = "Time and Attendance store fails: %s";
    }
    return t;
}

db::Status SetMarks(db::Conn& c, const Shape& s, int64_t mark) {
    // The table's mark is its largest: one live row carries it (the newest),
    // so that closing a page costs the same however large the table.
    std::string newest = "SELECT \"id\" FROM " + s.quoted + " WHERE \"id\" > 0";
    if (s.has_deleted) (newest += " AND ") += db::kLiveRow;
    newest += " ORDER BY \"id\" DESC LIMIT 1";
    // If the table has no matching row, the subquery gives NULL, nothing is updated and the call
    // still succeeds, so no mark is kept.
    auto r =
        db::exec(c, "UPDATE " + s.quoted + " SET \"sync_time\" = ? WHERE \"id\" = (" + newest + ")", mark);
    if (!r) return std::unexpected(r.error());
    return {};
}

db::Status HoldMarksBelow(db::Conn& c, const Shape& s, int64_t edited) {
    if (edited <= 0) return {};
    // With edited 100, rows marked 100 and 130 both drop to 99 and a row at 80 stays. The largest
    // mark is then at most 99, below the record that has to come again.
    auto r = db::exec(c, "UPDATE " + s.quoted + " SET \"sync_time\" = ? WHERE \"sync_time\" >= ?", edited - 1,
                      edited);
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace tolva::services::syncrec
