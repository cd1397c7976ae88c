#include "api/services/core/number_sequence.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "api/helpers/dates.h"
#include "api/helpers/notifications.h"
#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/crud.h"
#include "api/services/sync/derived.h"

namespace tolva::services {

namespace {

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
db::Status rules(NumberSequence& s) {
    if (s.Name.empty()) return crud::Fail("Missing name");
    if (s.NumberStart == 0) return crud::Fail("Missing sequence start");
    if (s.NumberEnd == 0) return crud::Fail("Missing sequence end");
    if (s.NumberEnd < s.NumberStart) return crud::Fail("Sequence start number is greater than end number");
    if (s.CurrentNumber > 0 && (s.CurrentNumber < s.NumberStart || s.CurrentNumber > s.NumberEnd))
        return crud::Fail("Current number is not in range");
    // Each number is padded to this many digits on every read.
    if (s.LeadingZeros < 0 || s.LeadingZeros > kMaxLeadingZeros)
        return crud::Fail("Leading zeros must be between 0 and 20");
    if (s.ID == 0 && s.CurrentNumber == 0) s.CurrentNumber = s.NumberStart;
    if (s.StartDate.empty()) return crud::Fail("Missing start date");
    if (s.EndDate.empty()) return crud::Fail("Missing end date");
    s.StartDate = TRY(helpers::GetISO8601Date(s.StartDate));
    s.EndDate = TRY(helpers::GetISO8601Date(s.EndDate));
    // Both are YYYY-MM-DD now, so text order is date order.
    if (s.StartDate > s.EndDate) return crud::Fail("Start date can not be before end date");
    return {};
}

struct NumberSequenceResource {
    using Record = NumberSequence;
    static constexpr std::string_view path = "/numbersequence";
    static constexpr bool checks_rights = true;
    static constexpr std::string_view list_where = "ORDER BY number_start DESC, id";

    static db::Status validate(crud::Call&, NumberSequence& s) { return rules(s); }
    static db::Status shape(crud::Call&, NumberSequence& s) {
        FillNumber(s);
        return {};
    }
    // A counter set below numbers the documents here carry would give them
    // again: it goes up with the user's edit raised above them.
    static db::Status after_write(crud::Call& call, NumberSequence& s) {
        return Derive(call.c, [&] { return RaiseToUsed(call.c, s.ID); });
    }
    static void status(db::Database& database) { CheckNumberSequenceStatus(database); }
};

// The sequence the caller's user record names for a document type.
db::Result<NumberSequence> byTypeAndUser(crud::Call& call) {
    auto token = TRY(models::GetToken(call.req));
    Users user;
    user.ID = static_cast<int64_t>(token.UserID);
    TRY(GetByID(call.c, user));
    const std::string type = call.req.var("type");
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
        return crud::Fail("Invalid type. Must be invoice or receipt or expensereport or waybill");
    if (id == 0) return crud::Fail("Number sequence is not set");
    return GetNumberBySequenceID(call.c, id, "");
}

}  // namespace

std::string FormatSequenceNumber(std::string_view prefix, int64_t number, int64_t leading_zeros,
                                 std::string_view date) {
    return FormatPrefix(prefix, NumberDate(date)) + PadNumber(number, leading_zeros);
}

std::optional<int64_t> CounterIn(const NumberSequence& seq, std::string_view number) {
    // The first of each token, as FormatPrefix replaces it, by its place in
    // the prefix (tokens cannot overlap: each is "[", a letter, "]").
    struct Token {
        size_t at, digits;
    };
    std::array<Token, 3> tokens{};
    size_t count = 0;
    const std::string_view prefix = seq.Prefix;
    for (auto [text, digits] : {std::pair<std::string_view, size_t>{"[m]", 2}, {"[y]", 2}, {"[Y]", 4}})
        if (auto at = prefix.find(text); at != std::string_view::npos) tokens[count++] = {at, digits};
    std::sort(tokens.begin(), tokens.begin() + count,
              [](const Token& a, const Token& b) { return a.at < b.at; });
    auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
    size_t from = 0;  // in the prefix
    auto literal = [&](std::string_view text) {
        if (!number.starts_with(text)) return false;
        number.remove_prefix(text.size());
        return true;
    };
    for (size_t i = 0; i < count; ++i) {
        if (!literal(prefix.substr(from, tokens[i].at - from))) return std::nullopt;
        if (number.size() < tokens[i].digits) return std::nullopt;
        for (size_t d = 0; d < tokens[i].digits; ++d)
            if (!isDigit(number[d])) return std::nullopt;
        number.remove_prefix(tokens[i].digits);
        from = tokens[i].at + 3;
    }
    if (!literal(prefix.substr(from))) return std::nullopt;
    // The counter, written exactly as PadNumber writes it: "7" is not "007"
    // when the sequence pads to three digits, nor "0007".
    int64_t value = 0;
    const char* end = number.data() + number.size();
    auto [stop, ec] = std::from_chars(number.data(), end, value);
    if (number.empty() || ec != std::errc() || stop != end) return std::nullopt;
    if (PadNumber(value, seq.LeadingZeros) != number) return std::nullopt;
    if (value < seq.NumberStart || value > seq.NumberEnd) return std::nullopt;
    return value;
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
    if (!*found) return std::unexpected(db::Error::not_found("record not found"));
    NumberSequence seq = std::move(**found);
    seq.SequenceDate = std::string(date);
    FillNumber(seq);
    return seq;
}

std::expected<NumberSequence, NumberError> TakeNumber(db::Conn& c, int64_t id, std::string_view date) {
    auto found = db::find<NumberSequence>(c, id);
    if (!found) return std::unexpected(NumberError{NumberFailure::NotSet, found.error()});
    if (!*found)
        return std::unexpected(NumberError{NumberFailure::NotSet, db::Error::not_found("record not found")});
    NumberSequence seq = std::move(**found);
    // The derivations keep the counter above the numbers the documents here
    // carry; a number one of them carries all the same is passed over
    // above them all.
    const int64_t stored = seq.CurrentNumber;
    auto held = NumberHeld(c, seq, FormatSequenceNumber(seq.Prefix, stored, seq.LeadingZeros, date));
    if (!held) return std::unexpected(NumberError{NumberFailure::Database, held.error()});
    if (*held) {
        auto used = NextAfterUsed(c, seq);
        if (!used) return std::unexpected(NumberError{NumberFailure::Database, used.error()});
        seq.CurrentNumber = std::max(stored, *used);
    }
    seq.SequenceDate = std::string(date);
    FillNumber(seq);
    // The last number a counter can hold has no next one to store.
    if (!seq.IsValid || seq.CurrentNumber == INT64_MAX)
        return std::unexpected(NumberError{NumberFailure::NotValid, "Number sequence is not valid"});
    // Advances from the counter just read: a connection outside a write
    // transaction that raced another writer changes nothing here and fails
    // instead of handing out a number twice. The documents make the
    // advance, so it is derived: it never sends the sequence up.
    int64_t changed = 0;
    auto advanced = Derive(c, [&]() -> db::Status {
        auto n = db::exec(c,
                          "UPDATE number_sequences SET current_number = ? "
                          "WHERE id = ? AND current_number = ? AND " TOLVA_LIVE_ROW,
                          seq.CurrentNumber + 1, seq.ID, stored);
        if (!n) return std::unexpected(n.error());
        changed = *n;
        return {};
    });
    if (!advanced) return std::unexpected(NumberError{NumberFailure::Database, advanced.error()});
    if (changed != 1)
        return std::unexpected(NumberError{
            NumberFailure::Database, db::Error::busy("Number sequence changed while the number was taken")});
    return seq;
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
    crud::Routes<NumberSequenceResource>(r);
    crud::Route<NumberSequenceResource, crud::Action::Get, byTypeAndUser>(
        r, "GET", "/numbersequence/{type:[a-z]+}", api::Effect::Reads);
}

}  // namespace tolva::services
