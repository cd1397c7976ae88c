#include "api/services/core/number_sequence.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "api/access/access.h"
#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "api/helpers/notifications.h"
#include "api/models/api_result.h"
#include "api/models/db.h"
#include "api/models/token.h"
#include "api/router.h"
#include "api/services/auth/users.h"

namespace tolva::services {

namespace {

using models::APIResult;

constexpr const char* kEntity = "NumberSequence";
constexpr int64_t kMaxLeadingZeros = 20;

// The date a number is for: the given date when it reads as one, else today.
std::chrono::year_month_day NumberDate(std::string_view date) {
    if (auto d = helpers::ParseDate(date)) return *d;
    return helpers::Today();
}

// Replaces the first occurrence of `token` in `text`.
void ReplaceFirst(std::string& text, std::string_view token, const std::string& with) {
    auto at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), with);
}

std::string FormatPrefix(std::string_view prefix, const std::chrono::year_month_day& d) {
    char month[8], year2[8], year4[8];
    int y = static_cast<int>(d.year());
    std::snprintf(month, sizeof month, "%02u", static_cast<unsigned>(d.month()));
    std::snprintf(year2, sizeof year2, "%02d", ((y % 100) + 100) % 100);
    std::snprintf(year4, sizeof year4, "%04d", y);
    std::string out(prefix);
    ReplaceFirst(out, "[m]", month);
    ReplaceFirst(out, "[y]", year2);
    ReplaceFirst(out, "[Y]", year4);
    return out;
}

std::string PadNumber(int64_t number, int64_t leading_zeros) {
    // Rows stored before the bound existed are padded no further than it.
    leading_zeros = std::min(leading_zeros, kMaxLeadingZeros);
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string digits = std::to_string(magnitude);
    if (leading_zeros > 0 && static_cast<int64_t>(digits.size()) < leading_zeros)
        digits.insert(0, static_cast<size_t>(leading_zeros) - digits.size(), '0');
    return number < 0 ? "-" + digits : digits;
}

bool IsValidFor(const NumberSequence& s, const std::chrono::year_month_day& date) {
    auto start = helpers::ParseDate(s.StartDate);
    auto end = helpers::ParseDate(s.EndDate);
    if (!start || !end) return false;
    if (date < *start || date > *end) return false;
    return s.CurrentNumber >= s.NumberStart && s.CurrentNumber <= s.NumberEnd;
}

// The first failing rule's message; normalises the dates and starts a new
// sequence's counter at its first number.
std::expected<void, std::string> validateRequest(const api::Request& req, NumberSequence& s) {
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually(kEntity);
    if (auto e = acc.HasAccess(s.ID > 0 ? "E" : "A"); !e) return e;
    if (s.Name.empty()) return std::unexpected("Missing name");
    if (s.NumberStart == 0) return std::unexpected("Missing sequence start");
    if (s.NumberEnd == 0) return std::unexpected("Missing sequence end");
    if (s.NumberEnd < s.NumberStart)
        return std::unexpected("Sequence start number is greater than end number");
    if (s.CurrentNumber > 0 && (s.CurrentNumber < s.NumberStart || s.CurrentNumber > s.NumberEnd))
        return std::unexpected("Current number is not in range");
    // Each number is padded to this many digits on every read.
    if (s.LeadingZeros < 0 || s.LeadingZeros > kMaxLeadingZeros)
        return std::unexpected("Leading zeros must be between 0 and 20");
    if (s.ID == 0 && s.CurrentNumber == 0) s.CurrentNumber = s.NumberStart;
    if (s.StartDate.empty()) return std::unexpected("Missing start date");
    if (s.EndDate.empty()) return std::unexpected("Missing end date");
    auto start = helpers::GetISO8601Date(s.StartDate);
    if (!start) return std::unexpected(start.error());
    s.StartDate = *start;
    auto end = helpers::GetISO8601Date(s.EndDate);
    if (!end) return std::unexpected(end.error());
    s.EndDate = *end;
    // Both are YYYY-MM-DD now, so text order is date order.
    if (s.StartDate > s.EndDate) return std::unexpected("Start date can not be before end date");
    return {};
}

std::shared_ptr<models::DB> OpenDB(api::Request& req, APIResult& result, api::Response& res) {
    auto h = models::RequestDB(req);
    if (!h || !h->Database) {
        result.SetError(res, "Database is not open");
        return nullptr;
    }
    return h;
}

}  // namespace

std::string FormatSequenceNumber(std::string_view prefix, int64_t number, int64_t leading_zeros,
                                 std::string_view date) {
    return FormatPrefix(prefix, NumberDate(date)) + PadNumber(number, leading_zeros);
}

void FillNumber(NumberSequence& seq) {
    auto date = NumberDate(seq.SequenceDate);
    seq.Prefix = FormatPrefix(seq.Prefix, date);
    seq.Number = seq.Prefix + PadNumber(seq.CurrentNumber, seq.LeadingZeros);
    seq.IsValid = IsValidFor(seq, date);
}

db::Result<NumberSequence> GetNumberBySequenceID(db::Conn& c, int64_t id, std::string_view date) {
    auto found = db::find<NumberSequence>(c, id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("record not found"));
    NumberSequence seq = std::move(**found);
    seq.SequenceDate = std::string(date);
    FillNumber(seq);
    return seq;
}

std::expected<NumberSequence, NumberError> TakeNumber(db::Conn& c, int64_t id, std::string_view date) {
    auto seq = GetNumberBySequenceID(c, id, date);
    if (!seq) return std::unexpected(NumberError{NumberFailure::NotSet, seq.error()});
    if (!seq->IsValid)
        return std::unexpected(NumberError{NumberFailure::NotValid, "Number sequence is not valid"});
    // Advances from the counter just read: a connection outside a write
    // transaction that raced another writer changes nothing here and fails
    // instead of handing out a number twice.
    auto n = db::exec(c,
                      "UPDATE number_sequences SET current_number = current_number + 1, edited = ? "
                      "WHERE id = ? AND current_number = ? AND deleted IS NULL",
                      db::now_unix(), seq->ID, seq->CurrentNumber);
    if (!n) return std::unexpected(NumberError{NumberFailure::Database, n.error()});
    if (*n != 1)
        return std::unexpected(
            NumberError{NumberFailure::Database, "Number sequence changed while the number was taken"});
    return std::move(*seq);
}

db::Result<NumberSequence> GetActiveSequence(db::Conn& c) {
    std::string today = helpers::GetCurrentDate();
    auto first = db::first<NumberSequence>(c, "start_date <= ? AND end_date >= ? ORDER BY id", today, today);
    if (!first) return std::unexpected(first.error());
    return *first ? std::move(**first) : NumberSequence{};
}

void CheckNumberSequenceStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<NumberSequence>(c); });
    if (!n) return;
    if (*n > 0)
        helpers::AddNotification("wizard_numbersequence", "SUCCESS", "numbersequences", "Number Sequence",
                                 "Number Sequence is good", std::string("wizard"));
    else
        helpers::AddNotification("wizard_numbersequence", "ERROR", "numbersequences", "Number Sequence",
                                 "No number Sequence", std::string("wizard"));
}

void NumberSequence::Handler(api::Router& r) {
    r.get("/numbersequence", [this](api::Request& q, api::Response& w) { list(q, w); });
    r.post("/numbersequence", [this](api::Request& q, api::Response& w) { create(q, w); });
    r.get("/numbersequence/{id:[0-9]+}", [this](api::Request& q, api::Response& w) { get(q, w); });
    r.put("/numbersequence/{id:[0-9]+}", [this](api::Request& q, api::Response& w) { update(q, w); });
    r.del("/numbersequence/{id:[0-9]+}", [this](api::Request& q, api::Response& w) { delete_(q, w); });
    r.get("/numbersequence/{type:[a-z]+}",
          [this](api::Request& q, api::Response& w) { getByTypeAndUser(q, w); });
}

void NumberSequence::list(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = OpenDB(req, result, res);
    if (!h) return;
    auto rows = h->Database->read(
        [](db::Conn& c) { return db::select<NumberSequence>(c, "ORDER BY number_start DESC, id"); });
    if (!rows) return result.SetError(res, rows.error());
    for (auto& s : *rows) FillNumber(s);
    result.SetSuccess(res, *rows);
}

void NumberSequence::get(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = OpenDB(req, result, res);
    if (!h) return;
    auto id = req.var_int("id");
    if (!id) return result.SetError(res, "record not found");
    auto seq = h->Database->read([&](db::Conn& c) { return GetNumberBySequenceID(c, *id, ""); });
    if (!seq) return result.SetError(res, seq.error());
    result.SetSuccess(res, *seq);
}

void NumberSequence::create(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = OpenDB(req, result, res);
    if (!h) return;
    NumberSequence seq;
    if (auto d = json::decode(req.body, seq); !d) return result.SetError(res, d.error());
    auto w = h->Database->write([&](db::Conn& c) -> db::Status {
        if (auto v = validateRequest(req, seq); !v) return v;
        return db::insert(c, seq);
    });
    if (!w) return result.SetError(res, w.error());
    FillNumber(seq);
    CheckNumberSequenceStatus(*h->Database);
    result.SetSuccess(res, seq);
}

void NumberSequence::update(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = OpenDB(req, result, res);
    if (!h) return;
    NumberSequence seq;
    if (auto d = json::decode(req.body, seq); !d) return result.SetError(res, d.error());
    auto id = req.var_int("id");
    if (!id) return result.SetError(res, "record not found");
    seq.ID = *id;
    auto w = h->Database->write([&](db::Conn& c) -> db::Result<NumberSequence> {
        if (auto v = validateRequest(req, seq); !v) return std::unexpected(v.error());
        if (auto u = db::update(c, seq); !u) return std::unexpected(u.error());
        // The answer carries the stored row (added, uuid, server_id kept from it).
        auto stored = db::find<NumberSequence>(c, seq.ID);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return std::unexpected(std::string("record not found"));
        return std::move(**stored);
    });
    if (!w) return result.SetError(res, w.error());
    FillNumber(*w);
    result.SetSuccess(res, *w);
}

void NumberSequence::delete_(api::Request& req, api::Response& res) {
    APIResult result;
    auto h = OpenDB(req, result, res);
    if (!h) return;
    auto id = req.var_int("id");
    if (!id) return result.SetError(res, "record not found");
    auto found = h->Database->read([&](db::Conn& c) -> db::Result<NumberSequence> {
        auto f = db::find<NumberSequence>(c, *id);
        if (!f) return std::unexpected(f.error());
        if (!*f) return std::unexpected(std::string("record not found"));
        return std::move(**f);
    });
    if (!found) return result.SetError(res, found.error());
    auto acc = access::ForRequest(req);
    acc.SetEntityNameManually(kEntity);
    if (auto e = acc.HasAccess("D"); !e) return result.SetError(res, e.error());
    auto w = h->Database->write([&](db::Conn& c) -> db::Status {
        if (found->Sync.ServerID > 0) {
            // Saved once more so that the synchronisation sends the deletion.
            if (auto u = db::update(c, *found); !u) return u;
            auto d = db::soft_delete<NumberSequence>(c, found->ID);
            if (!d) return std::unexpected(d.error());
            return {};
        }
        auto d = db::hard_delete<NumberSequence>(c, found->ID);
        if (!d) return std::unexpected(d.error());
        return {};
    });
    if (!w) return result.SetError(res, w.error());
    CheckNumberSequenceStatus(*h->Database);
    result.SetSuccess(res, std::string());
}

void NumberSequence::getByTypeAndUser(api::Request& req, api::Response& res) {
    APIResult result;
    auto token = models::GetToken(req);
    if (!token) return result.SetError(res, token.error());
    auto h = OpenDB(req, result, res);
    if (!h) return;
    Users user;
    user.ID = static_cast<int64_t>(token->UserID);
    auto loaded = h->Database->read([&](db::Conn& c) { return GetByID(c, user); });
    if (!loaded) return result.SetError(res, loaded.error());
    std::string type = req.var("type");
    int64_t id = 0;
    if (type == "invoice")
        id = user.InvoiceSequenceID;
    else if (type == "receipt")
        id = user.ReceiptSequenceID;
    else if (type == "expensereport")
        id = user.ExpenseReportSequenseID;
    else if (type == "waybill")
        id = user.WaybillSequenceID;
    else
        return result.SetError(res, "Invalid type. Must be invoice or receipt or expensereport or waybill");
    if (id == 0) return result.SetError(res, "Number sequence is not set");
    auto seq = h->Database->read([&](db::Conn& c) { return GetNumberBySequenceID(c, id, ""); });
    if (!seq) return result.SetError(res, seq.error());
    result.SetSuccess(res, *seq);
}

}  // namespace tolva::services
