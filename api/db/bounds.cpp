#include "api/db/bounds.h"

#include <algorithm>
#include <cctype>

#include "api/db/text.h"

namespace tolva::db {
namespace {

// Texts that hold more than a name. `table` empty: that column in any table;
// a named table: that column of that table. Either wins over the declared
// width, which describes a column and never limits it.
struct Bound {
    std::string_view table, column;
    size_t chars;
};

// clang-format off
constexpr Bound kBounds[] = {
    // A journal entry is named from its document's label and number.
    {"journal_entries",           "name",                   kFreeTextChars},
    // Texts built from names: a contact's label (its name, first and last
    // name), the accounts made for a contact (its name and the side's label)
    // and the copies of account names on journal entry lines. A name that
    // fits its own bound is never refused for what is built from it.
    {"contacts",                  "label",                  kFreeTextChars},
    {"accounts",                  "name",                   kFreeTextChars},
    {"journal_entry_accounts",    "name",                   kFreeTextChars},
    // A configuration value is kept whole, whatever it holds.
    {"configurations",            "value",                  kFreeTextChars},
    // Texts people write.
    {{},                          "description",            kFreeTextChars},
    {{},                          "notes",                  kFreeTextChars},
    {{},                          "memo",                   kFreeTextChars},
    {{},                          "address",                kFreeTextChars},
    {{},                          "prev_employer_address",  kFreeTextChars},
    {{},                          "locations",              kFreeTextChars},
    // Texts the system writes from many entries: a print layout, a user's
    // rights over every entity, an employee's QR token and de minimis
    // allowances (one entry per group).
    {{},                          "elements",               kFreeTextChars},
    {{},                          "userrights",             kFreeTextChars},
    {{},                          "qr_code",                kFreeTextChars},
    {{},                          "allowances",             kFreeTextChars},
    // Documents built from a whole run or report (every employee's figures).
    {"reports",                   "data_json",              kDocumentChars},
    {"payrolls",                  "adjustment_data",        kDocumentChars},
    {"time_activity_summarizeds", "grouped_deminimis_json", kDocumentChars},
    {"time_activity_summarizeds", "deductions_json",        kDocumentChars},
    {"time_activity_summarizeds", "payroll_data_json",      kDocumentChars},
};
// clang-format on

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

size_t declared_width(std::string_view decl) {
    decl = trim(decl);
    const size_t open = decl.find('(');
    if (open == std::string_view::npos) return 0;
    const std::string_view type = trim(decl.substr(0, open));
    if (!text::iequals(type, "varchar") && !text::iequals(type, "char") &&
        !text::iequals(type, "character varying") && !text::iequals(type, "nvarchar"))
        return 0;
    size_t n = 0, i = open + 1;
    while (i < decl.size() && decl[i] == ' ') ++i;
    const size_t digits = i;
    for (; i < decl.size() && std::isdigit(static_cast<unsigned char>(decl[i])); ++i) {
        n = n * 10 + static_cast<size_t>(decl[i] - '0');
        if (n > kDocumentChars) return 0;
    }
    if (i == digits) return 0;
    while (i < decl.size() && decl[i] == ' ') ++i;
    return i < decl.size() && decl[i] == ')' ? n : 0;
}

size_t text_bound(std::string_view table, std::string_view column, std::string_view decl) {
    for (const Bound& b : kBounds)
        if (!b.table.empty() && b.table == table && b.column == column) return b.chars;
    for (const Bound& b : kBounds)
        if (b.table.empty() && b.column == column) return b.chars;
    return std::max(kNameChars, declared_width(decl));
}

size_t utf8_chars(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace tolva::db
