// VAT declaration lines: routes under /vatcodes, the sort key, the checks of
// code lists and formulas, and the restore of the built-in lines.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "api/services/core/company_record.h"
#include "api/services/crud.h"
#include "api/services/ledger/vat_codes_record.h"
#include "api/services/reports/vat_reports.h"

namespace tolva::services {
namespace {

bool isBlank(char ch) {
    return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

std::string withoutBlanks(std::string_view s) {
    std::string out;
    for (char ch : s)
        if (!isBlank(ch)) out += ch;
    return out;
}

// The declaration evaluates formulas over letters, digits and dots only, so a
// code holding anything else could never be named by a formula.
bool isCodeText(std::string_view code) {
    return std::ranges::all_of(
        code, [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '.'; });
}

// A whole decimal number (optional sign, digits) zero-padded to six places,
// the sign counting as one of them; anything else as it is.
std::string padNumber(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::ranges::all_of(digits, [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::string(piece);
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::string(piece);
    std::string text = std::to_string(n);
    if (negative && n != 0) {
        if (text.size() < 5) text.insert(0, 5 - text.size(), '0');
        return "-" + text;
    }
    if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
    return text;
}

db::Status validateFormula(db::Conn& c, const std::string& formula) {
    if (formula.empty()) return {};
    std::string list = withoutBlanks(formula);
    for (char& ch : list)
        if (ch == '+' || ch == '-' || ch == '*' || ch == '/') ch = ',';
    auto unknown = TRY(IsValidVatCodes(c, list));
    if (unknown.empty()) return {};
    // The answer names the first few, each cut short: a formula of any
    // length gets a short refusal.
    constexpr size_t kNamed = 10, kShown = 40;
    std::string text = "Formula not valid. Invalid codes: ";
    for (size_t i = 0; i < std::min(unknown.size(), kNamed); ++i) {
        text += i ? ", " : "";
        std::string_view code = unknown[i];
        if (code.size() > kShown) {
            size_t n = kShown;  // never inside a character
            while (n > 0 && (static_cast<unsigned char>(code[n]) & 0xC0) == 0x80) --n;
            text += std::string(code.substr(0, n)) + "...";
        } else {
            text += code;
        }
    }
    if (unknown.size() > kNamed) text += ", ...";
    return crud::Fail(text);
}

// The rules of create and update after the rights check, first failure answers.
db::Status rules(db::Conn& c, const VatCodes& line) {
    if (line.Code.empty()) return crud::Fail("Vat code is required");
    if (!isCodeText(line.Code)) return crud::Fail("Vat code can hold only letters, digits and dots");
    if (line.Description.empty()) return crud::Fail("Vat code description is required");
    auto same = TRY(db::count<VatCodes>(c, "code = ? AND id <> ?", line.Code, line.ID));
    if (same > 0) return crud::Fail("Vat code already exist");
    return validateFormula(c, line.Formula);
}

// A line whose code stands anywhere in another line's formula (case aside,
// as part of a longer code too) stays.
db::Status inFormula(db::Conn& c, const VatCodes& line) {
    std::string pattern = "%";
    for (char ch : line.Code) {
        if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
        pattern += ch;
    }
    pattern += '%';
    auto n = TRY(db::count<VatCodes>(c, "id <> ? AND formula LIKE ? ESCAPE '\\'", line.ID, pattern));
    if (n > 0) return crud::Fail("VAT Code exist in formula");
    return {};
}

db::Result<std::vector<VatCodes>> listLines(db::Conn& c) {
    auto lines = TRY(db::select<VatCodes>(c));
    SortVatCodes(lines);
    return lines;
}

struct VatCodesResource {
    using Record = VatCodes;
    static constexpr std::string_view path = "/vatcodes";
    static constexpr bool checks_rights = true;

    static db::Result<std::vector<VatCodes>> list(crud::Call& call) { return listLines(call.c); }
    static void prepare(crud::Call&, VatCodes& line) { line.Code = withoutBlanks(line.Code); }
    static db::Status validate(crud::Call& call, VatCodes& line) { return rules(call.c, line); }
    static db::Status can_delete(crud::Call& call, const VatCodes& line) { return inFormula(call.c, line); }
    static db::Status shape(crud::Call&, VatCodes& line) {
        line.Order = VatCodeOrder(line.Code);
        return {};
    }
};

using Resource = crud::Resource<VatCodesResource>;

bool sameLine(const VatCodes& a, const VatCodes& b) {
    return a.Code == b.Code && a.Description == b.Description && a.FormulaType == b.FormulaType &&
           a.Formula == b.Formula;
}

// A GET that writes, under the right to add. Brings the table to exactly
// the built-in lines of the company's country. A stored line equal to a
// built-in one keeps its row (id, UUID, times); every other stored line is
// removed and the built-in line it differed from comes back as a new row.
db::Result<std::vector<VatCodes>> restoreDefault(crud::Call& call) {
    auto company = TRY(db::first<Company>(call.c));
    auto lines = GetDefaultVatCodes(company ? company->Country : std::string());
    if (lines.empty()) return crud::Fail("Country default records are undefined");
    // A built-in line lends its place once; a second equal stored line
    // has none left to keep it.
    TRY(crud::RestoreBuiltins(call.c, std::move(lines), sameLine));
    return listLines(call.c);
}

}  // namespace

std::string VatCodeOrder(std::string_view code) {
    std::string spelled;
    for (char ch : code) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (u >= 'A' && u <= 'Z' && u != 'W') {
            int place = u - 'A' + 1 - (u > 'W' ? 1 : 0);
            spelled += '.';
            spelled += std::to_string(place);
        } else {
            spelled += u;
        }
    }
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t dot = spelled.find('.', at);
        std::string_view piece =
            std::string_view(spelled).substr(at, dot == std::string::npos ? dot : dot - at);
        out += padNumber(piece);
        if (dot == std::string::npos) break;
        out += '.';
        at = dot + 1;
    }
    return out;
}

void SortVatCodes(std::vector<VatCodes>& lines) {
    for (auto& line : lines) line.Order = VatCodeOrder(line.Code);
    std::ranges::stable_sort(lines, {}, &VatCodes::Order);
}

db::Result<std::vector<std::string>> IsValidVatCodes(db::Conn& c, std::string_view list) {
    std::vector<std::string> unknown;
    if (list.empty()) return unknown;
    std::string text = withoutBlanks(list);
    auto codes = TRY(db::query<std::string>(c, "SELECT code FROM vat_codes WHERE " TOLVA_LIVE_ROW));
    std::unordered_set<std::string> known(codes.begin(), codes.end());
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        std::string piece = text.substr(at, comma == std::string::npos ? comma : comma - at);
        if (!known.contains(piece)) unknown.push_back(std::move(piece));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return unknown;
}

void VatCodes::Handler(api::Router& r) {
    r.get_reading("/vatcodes", &Resource::list);
    r.post("/vatcodes", &Resource::create);
    crud::Route<VatCodesResource, crud::Action::Create, restoreDefault>(r, "GET", "/vatcodes/default");
    r.get_reading("/vatcodes/{id:[0-9]+}", &Resource::get);
    r.put("/vatcodes/{id:[0-9]+}", &Resource::update);
    r.del("/vatcodes/{id:[0-9]+}", &Resource::delete_);
    r.get_reading("/reports/vat-declaration/{year:[0-9]+}/{month:[0-9]+}", VatDeclaration);
}

}  // namespace tolva::services
