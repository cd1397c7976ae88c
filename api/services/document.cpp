#include "api/services/document.h"

#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"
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

bool hasDeletedColumn(const EntityLine& line) {
    if (!line.record) return false;
    for (const auto& col : line.record->columns().columns)
        if (col.name == "deleted") return true;
    return false;
}

// Whether the record `id` of the entity is live: a received deletion removes
// the row for good, a deletion here sets `deleted` (or removes a row that
// never went up).
db::Result<bool> isLive(db::Conn& c, const EntityLine& line, int64_t id) {
    const std::string table = db::quote_ident(line.table);
    if (!hasDeletedColumn(line)) {
        auto found = TRY(db::query_one<int64_t>(c, "SELECT 1 FROM " + table + " WHERE \"id\" = ?", id));
        return found.has_value();
    }
    auto live =
        TRY(db::query_one<int64_t>(c, "SELECT \"deleted\" IS NULL FROM " + table + " WHERE \"id\" = ?", id));
    return live.value_or(0) == 1;
}

}  // namespace

db::Status CheckLinks(db::Conn& c, std::span<const Link> links, size_t row) {
    for (const auto& link : links) {
        if (link.id <= 0) continue;
        const EntityLine* line = FindEntityLine(link.service);
        if (!line || line->table.empty()) continue;
        if (TRY(isLive(c, *line, link.id))) continue;
        std::string text = "Confirm failed: ";
        if (row > 0) text += "Row #" + std::to_string(row) + ": ";
        text += linkName(link.key) + " #" + std::to_string(link.id) + " is deleted";
        return crud::Fail(text);
    }
    return {};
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

}  // namespace tolva::services::document
