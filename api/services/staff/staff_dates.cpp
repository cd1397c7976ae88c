#include "api/services/staff/staff_dates.h"

#include <array>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/date_text.h"
#include "api/helpers/dates.h"
#include "api/services/sync/derived.h"
#include "api/services/serve.h"

namespace tolva::services {
namespace {

// The stored columns of the dates an older version kept as any text.
constexpr std::array<std::string_view, 3> kColumns = {"date_of_birth", "prev_employment_from",
                                                      "prev_employment_to"};

}  // namespace

db::Status CheckStaffDate(const std::string& value, const std::string* stored, std::string_view name) {
    if (value.empty() || (stored && value == *stored) || helpers::ParseDate(value)) return {};
    return crud::Fail(std::string(name) + " must be a date written YYYY-MM-DD");
}

db::Result<int64_t> MendStaffDates(db::Conn& c) {
    struct Mend {
        int64_t id;
        std::string was, date;
    };
    // Every machine mends its own copy when it opens the file, so a mend is no
    // edit of the record's own: a row that is not pending stays acknowledged,
    // lest its copy go up whole over another machine's later edit. A file made
    // before revisions has no marks yet; they are set after the mend.
    // (Unquoted: SQLite reads a quoted name that is no column as a string.)
    const bool marked = c.prepare("SELECT acked_revision FROM staffs LIMIT 0").has_value();
    int64_t mended = 0;
    for (std::string_view column : kColumns) {
        const std::string col = db::quote_ident(column);
        std::vector<Mend> mends;
        // Only texts that are not already a date of the form are looked at.
        TRY(db::query_each(c,
                           "SELECT id, " + col + " FROM staffs WHERE " TOLVA_LIVE_ROW " AND " + col +
                               " <> '' AND NOT (" + col +
                               " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]')",
                           [&](const db::Statement& row) {
                               std::string was = row.text(1);
                               if (auto d = helpers::UnambiguousDate(was))
                                   mends.push_back({row.int64(0), std::move(was), helpers::FormatDate(*d)});
                           }));
        const std::string keep = marked
                                     ? ", \"acked_revision\" = CASE WHEN \"revision\" > \"acked_revision\" "
                                       "THEN \"acked_revision\" ELSE -1 END"
                                     : "";
        for (const Mend& m : mends)
            mended += TRY(
                db::exec(c, "UPDATE staffs SET " + col + " = ?" + keep + " WHERE id = ? AND " + col + " = ?",
                         m.date, m.id, m.was));
        // The revision the update took is acknowledged with the row.
        if (marked)
            TRY(db::exec(
                c,
                "UPDATE staffs SET \"acked_revision\" = \"revision\", \"sent_revision\" = \"revision\" "
                "WHERE \"acked_revision\" = -1"));
    }
    return mended;
}

db::Status DeriveStaffDates(db::Conn& c, std::span<const int64_t> ids) {
    for (const int64_t id : ids)
        for (std::string_view column : kColumns) {
            const std::string col = db::quote_ident(column);
            auto was = db::query_one<std::string>(
                c, "SELECT " + col + " FROM staffs WHERE id = ? AND " TOLVA_LIVE_ROW, id);
            if (!was) return std::unexpected(was.error());
            if (!*was || (*was)->empty()) continue;
            const auto d = helpers::UnambiguousDate(**was);
            if (!d || helpers::FormatDate(*d) == **was) continue;
            TRY(Derive(c, [&]() -> db::Status {
                TRY(db::exec(c, "UPDATE staffs SET " + col + " = ? WHERE id = ? AND " + col + " = ?",
                             helpers::FormatDate(*d), id, **was));
                return {};
            }));
        }
    return {};
}

db::Status MendStaffDates(db::Database& database) {
    TRY(database.write([](db::Conn& c) { return MendStaffDates(c); }));
    return {};
}

}  // namespace tolva::services
