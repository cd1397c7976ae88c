#include "api/db/sequence.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
#include "api/services/document_read.h"
#include "api/services/entity_registry.h"

namespace tolva::services::document {

namespace {

db::Result<Users> userOf(db::Conn& c, int64_t user_id) {
    Users user;
    user.ID = user_id;
    TRY(GetByID(c, user));
    return user;
}

int64_t sequenceOf(const Users& user, Sequence sequence) {
    switch (sequence) {
        case Sequence::Invoice:
            return user.InvoiceSequenceID;
        case Sequence::Receipt:
            return user.ReceiptSequenceID;
        case Sequence::ExpenseReport:
            return user.ExpenseReportSequenseID;
        case Sequence::Waybill:
            return user.WaybillSequenceID;
    }
    return 0;
}

// How a refusal names a link: its key without "_id", words spaced, the
// first capitalised ("from_warehouse_id" -> "From warehouse"); a few keys
// whose words say too little are named here.
std::string linkName(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"inv_account_id", "Inventory account"},
        {"extwt_id", "Expanded WH tax"},
        {"staff_id", "Employee"},
        {"paymentmethod_id", "Payment method"},
    };
    for (const auto& [k, name] : kNamed)
        if (k == key) return std::string(name);
    if (key.ends_with("_id")) key.remove_suffix(3);
    std::string out(key);
    for (char& ch : out)
        if (ch == '_') ch = ' ';
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

bool hasColumn(const EntityLine& line, std::string_view name) {
    if (!line.record) return false;
    for (const auto& col : line.record->columns().columns)
        if (col.name == name) return true;
    return false;
}

// How a refusal names a record: its name (a person's first and last names
// when it has none), else its number, code or description, in quotes; its id
// when it has none of them or the row is gone for good.
db::Result<std::string> recordName(db::Conn& c, const EntityLine& line, int64_t id) {
    std::string parts;
    for (std::string_view col : {"name", "first_name", "last_name", "number", "code", "description"})
        if (hasColumn(line, col)) {
            if (!parts.empty()) parts += ", ";
            parts += "coalesce(CAST(" + db::quote_ident(col) + " AS TEXT), '')";
        }
    if (!parts.empty()) {
        auto st =
            TRY(c.prepare("SELECT " + parts + " FROM " + db::quote_ident(line.table) + " WHERE \"id\" = ?"));
        TRY(st.bind(1, id));
        if (TRY(st.step())) {
            std::vector<std::string> got;
            for (int i = 0; i < st.column_count(); ++i) got.emplace_back(st.text(i));
            size_t at = 0;
            auto next = [&](std::string_view col) -> std::string {
                return hasColumn(line, col) ? got[at++] : std::string();
            };
            const std::string name = next("name"), first = next("first_name"), last = next("last_name");
            const std::string person = first + (!first.empty() && !last.empty() ? " " : "") + last;
            const std::string number = next("number"), code = next("code"), description = next("description");
            for (const std::string* v : {&name, &person, &number, &code, &description})
                if (!v->empty()) return "\"" + *v + "\"";
        }
    }
    return "#" + std::to_string(id);
}

// Whether the record `id` of the entity is live. A record no row holds was
// removed for good (one that never went up, every record with
// synchronisation off, or one of an older database that received the
// deletion) when its table has handed out that id, since ids are never
// reused: false; nullopt when the table never gave it.
db::Result<std::optional<bool>> isLive(db::Conn& c, const EntityLine& line, int64_t id) {
    const std::string live = hasColumn(line, "deleted") ? "\"deleted\" IS NULL" : "1";
    auto found = TRY(db::query_one<int64_t>(
        c, "SELECT " + live + " FROM " + db::quote_ident(line.table) + " WHERE \"id\" = ?", id));
    if (found) return std::optional<bool>(*found == 1);
    if (id <= TRY(db::sequence_of(c, line.table))) return std::optional<bool>(false);
    return std::optional<bool>();
}

int64_t idOf(std::span<const Link> links, std::string_view key) {
    for (const auto& link : links)
        if (link.key == key) return link.id;
    return 0;
}

// The links whose record is deleted, named, appended to `out`: the first
// one alone unless `all`; an id its table never gave counts as deleted
// when `missing` says so.
db::Status findDeleted(db::Conn& c, std::span<const Link> links, size_t row, bool missing, bool all,
                       std::vector<DeletedLink>& out) {
    for (const auto& link : links) {
        if (link.id <= 0) continue;
        const EntityLine* line = FindEntityLine(link.service);
        if (!line || line->table.empty()) continue;
        const std::optional<bool> live = TRY(isLive(c, *line, link.id));
        if (live.value_or(!missing)) continue;
        std::string text;
        if (row > 0) text += "Row #" + std::to_string(row) + ": ";
        text += linkName(link.key) + " " + TRY(recordName(c, *line, link.id)) + " was deleted";
        out.push_back({std::string(link.key), row, link.id, std::move(text)});
        if (!all) break;
    }
    return {};
}

db::Status refuseDeleted(db::Conn& c, std::span<const Link> links, size_t row, bool missing) {
    std::vector<DeletedLink> found;
    TRY(findDeleted(c, links, row, missing, false, found));
    if (!found.empty()) return crud::Fail(found.front().text);
    return {};
}

}  // namespace

db::Status CheckLinks(db::Conn& c, std::span<const Link> links, size_t row,
                      std::span<const Required> required) {
    TRY(refuseDeleted(c, links, row, true));
    for (const auto& r : required) {
        bool set = idOf(links, r.key) > 0;
        for (std::string_view other : r.or_keys) set = set || (!other.empty() && idOf(links, other) > 0);
        if (set) continue;
        if (r.needed && !TRY(r.needed(c))) continue;
        return crud::Fail(r.text);
    }
    return {};
}

db::Status CheckSavedLinks(db::Conn& c, std::span<const Link> links, size_t row) {
    return refuseDeleted(c, links, row, false);
}

db::Status FindDeletedLinks(db::Conn& c, std::span<const Link> links, size_t row,
                            std::vector<DeletedLink>& out) {
    return findDeleted(c, links, row, true, true, out);
}

void AddDeletedLinks(std::vector<DeletedLink>& out, std::vector<DeletedLink> more) {
    for (auto& link : more) {
        bool held = false;
        for (const auto& o : out)
            held = held || (o.field == link.field && o.row == link.row && o.id == link.id);
        if (!held) out.push_back(std::move(link));
    }
}

std::string WithDeletedLinks(std::string object, std::span<const DeletedLink> links) {
    if (object.size() < 2 || object.back() != '}') return object;
    json::Writer w;
    w.begin_array();
    for (const auto& link : links) json::write(w, link);
    w.end_array();
    object.pop_back();
    if (object.back() != '{') object += ',';
    object += "\"deleted_links\":";
    object += w.str();
    object += '}';
    return object;
}

bool ConfirmsOnSave(const api::Request& req) {
    return req.query_value("confirm") == "1";
}

std::string UserName(const api::Request& req) {
    return models::GetUserFromContext(req);
}

db::Result<int64_t> CallerID(const api::Request& req) {
    auto token = TRY(models::GetToken(req));
    return static_cast<int64_t>(token.UserID);
}

db::Status CheckSequence(db::Conn& c, int64_t user_id, Sequence sequence, std::string_view date) {
    const Users user = TRY(userOf(c, user_id));
    auto seq = GetNumberBySequenceID(c, sequenceOf(user, sequence), date);
    if (!seq) return crud::Fail("Number sequence is not set");
    if (!seq->IsValid) return crud::Fail("Number sequence is not valid");
    return {};
}

db::Result<std::string> TakeNumber(db::Conn& c, int64_t user_id, Sequence sequence, std::string_view date,
                                   std::string_view not_set) {
    const Users user = TRY(userOf(c, user_id));
    auto taken = services::TakeNumber(c, sequenceOf(user, sequence), date);
    if (!taken) {
        if (taken.error().kind == NumberFailure::NotSet && !not_set.empty()) return crud::Fail(not_set);
        return std::unexpected(std::move(taken.error().error));
    }
    return std::move(taken->Number);
}

db::Status NumberTakenBack(db::Conn& c, std::string_view number, std::string_view date) {
    return KeepCounterAfterTakeBack(c, number, date);
}

}  // namespace tolva::services::document

namespace tolva::json {

void Codec<services::document::DeletedLink>::write(Writer& w, const services::document::DeletedLink& v) {
    w.begin_object();
    w.key("field");
    w.string(v.field);
    w.key("row");
    w.uinteger(v.row);
    w.key("id");
    w.integer(v.id);
    w.key("text");
    w.string(v.text);
    w.end_object();
}

}  // namespace tolva::json
