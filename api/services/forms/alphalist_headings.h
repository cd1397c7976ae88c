// The fixed texts of the alphalist's two sheets: their titles and the
// column headings of rows 10 to 15 (a banner, four title lines, the item
// number of the official schedule). Included by alphalist_workbook.cpp only.
#pragma once

namespace tolva::services::forms::headings {

// Heads one worksheet column. SheetWriter::Header() places entry c of a table in worksheet column
// c, counted from 0, so the order of entries fixes where each heading lands. The row writers place
// their figures and texts by fixed column numbers of their own: kPresent1 starts at 7, which is H,
// the eighth entry. Inserting, dropping or moving an entry therefore shifts the headings away from
// the data unless those numbers, the layout's previous_column and its last_column change too.
// Header() prints up to last_column, so an entry beyond it would not appear on the sheet.
struct Column {
    // Names the column for the reader of the table, matching the row record's field of the same
    // name. Header() takes the position from the entry's index instead, so changing the letters
    // alone moves nothing: entry 26 is AA because 26 entries, A to Z, come before it.
    const char* letters;
    // Header() copies line[i] to row index 9 + i, so line[0] is sheet row 10 and line[5] is row
    // 15; the rule of hyphens follows in row 16. A nullptr still gets a blank cell in the bold
    // style. Only the pointers are copied, and the string literals behind them last for the whole
    // program.
    const char* line[6];  // rows 10 to 15; nullptr: an empty cell
};

inline constexpr const char* kNonTaxable = "N  O  N    -   T  A  X  A  B  L  E";
// Marks where the taxable group begins, to the right of the non-taxable total: N and AC in
// schedule 1, W and AP in schedule 2.
inline constexpr const char* kTaxable = "T  A  X  A  B  L  E";
// Starts over the column of item 16a, AK in schedule 1 and AW in schedule 2, with 16b in the next
// column. By the formulas in schedule 1's headings the two are opposite differences: a tax due of
// 10,000 with 9,000 withheld gives 1,000 under 16a, while 11,000 withheld gives 1,000 under 16b.
inline constexpr const char* kYearEnd = "Y E A R - E N D   A D J U S T M E N T (16a or 16b)";
// Belongs to no Column entry, because it stands in row 9, one row above line[0]. Header() writes
// it at column index 2, C, on both sheets.
inline constexpr const char* kPresent = "P   R   E   S   E   N   T     E   M   P   L   O   Y   E   R";
// Shares row 9 with kPresent, but its column comes from Layout::previous_column: 17 (R) for
// schedule 1 and 25 (Z) for schedule 2. Each is the taxpayer number column that opens the previous
// employer's part, so that index must follow if the columns before it change.
inline constexpr const char* kPrevious = "P   R   E   V   I   O   U   S     E   M   P   L   O   Y   E   R";

// clang-format off
inline constexpr Column kActiveResigned[] = {
    {"A", {nullptr, "SEQ", "NO", nullptr, nullptr, "(1)"}},
    {"B", {nullptr, "NAME OF EMPLOYEES", "(Last Name, First Name, Middle Name)", nullptr, nullptr, "(2a)(2b)(2c)"}},
    {"C", {nullptr, "NATIONALITY/", "RESIDENT", "(for foreigners only)", nullptr, "(3)"}},
    {"D", {nullptr, "CURRENT EMPLOYMENT", "STATUS (*)", nullptr, nullptr, "(4)"}},
    {"E", {nullptr, nullptr, "EMPLOYMENT", "From", nullptr, "(5a)"}},
    {"F", {nullptr, nullptr, nullptr, "To", nullptr, "(5b)"}},
    {"G", {nullptr, "REASON OF", "SEPARATION (**)", nullptr, nullptr, "(6)"}},
    {"H", {nullptr, "GROSS", "COMPENSATION", "INCOME", "(present employer)", "7a=(7f+7j)"}},
    {"I", {kNonTaxable, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(7b)"}},
    {"J", {nullptr, "DE MINIMIS", "BENEFITS", nullptr, nullptr, "(7c)"}},
    {"K", {nullptr, "SSS, GSIS, PHIC &", "PAG-IBIG CONTRIBUTIONS", "AND UNION DUES", "(employees share only)", "(7d)"}},
    {"L", {nullptr, "SALARIES (P250K & below) &", "OTHER FORMS OF", "COMPENSATION", nullptr, "(7e)"}},
    {"M", {nullptr, "TOTAL", "NON-TAXABLE/EXEMPT", "COMPENSATION INCOME", "(present employer)", "7f=(7b+7c+7d+7e)"}},
    {"N", {kTaxable, "BASIC SALARY", "(Net of SSS,GSIS,PHIC,", "HDMF Contri & Union Dues)", nullptr, "(7g)"}},
    {"O", {nullptr, "13th MONTH PAY", "& OTHER BENEFITS", "(In excess of Threshold)", nullptr, "(7h)"}},
    {"P", {nullptr, "SALARIES & OTHER", "FORMS OF", "COMPENSATION", nullptr, "(7i)"}},
    {"Q", {nullptr, "TOTAL TAXABLE", "COMPENSATION INCOME", "(present employer)", nullptr, "7j=(7g+7h+7i)"}},
    {"R", {nullptr, "TAXPAYER", "IDENTIFICATION", "NUMBER", nullptr, "(8)"}},
    {"S", {nullptr, "EMPLOYMENT", "STATUS (*)", nullptr, nullptr, "(9)"}},
    {"T", {nullptr, "PERIOD OF", "EMPLOYMENT", "From", nullptr, "(10a)"}},
    {"U", {nullptr, nullptr, nullptr, "To", nullptr, "(10b)"}},
    {"V", {nullptr, "REASON OF", "SEPARATION, if applicable (**)", nullptr, nullptr, "(11)"}},
    {"W", {nullptr, "GROSS", "COMPENSATION", "PREVIOUS EMPLOYER", nullptr, "12a=(12f+12j)"}},
    {"X", {kNonTaxable, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(12b)"}},
    {"Y", {nullptr, "DE MINIMIS", "BENEFITS", nullptr, nullptr, "(12c)"}},
    {"Z", {nullptr, "SSS, GSIS, PHIC &", "PAG-IBIG CONTRIBUTIONS", "AND UNION DUES", "(employees share only)", "(12d)"}},
    {"AA", {nullptr, "SALARIES (P250K & below) &", "OTHER FORMS OF", "COMPENSATION", nullptr, "(12e)"}},
    {"AB", {nullptr, "TOTAL NON-TAXABLE/", "EXEMPT COMPENSATION(Previous Employer)", nullptr, nullptr, "12f=(12b+12c+12d+12e)"}},
    {"AC", {kTaxable, "BASIC SALARY", "(Net of SSS,GSIS,PHIC,", "HDMF Contri & Union Dues)", nullptr, "(12g)"}},
    {"AD", {nullptr, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(12h)"}},
    {"AE", {nullptr, "SALARIES & OTHER", "FORMS OF", "COMPENSATION", nullptr, "(12i)"}},
    {"AF", {"TOTAL TAXABLE", "COMPENSATION", "(previous employer)", nullptr, nullptr, "12j=(12g+12h+12i)"}},
    {"AG", {"TOTAL TAXABLE", "COMPENSATION INCOME", "(Present and", "Previous Employer)", nullptr, "13=(7j+12j)"}},
    {"AH", {nullptr, "TAX DUE", "(Jan. - Dec.)", nullptr, nullptr, "(14)"}},
    {"AI", {"TAX WITHHELD", "(Jan. - Nov.)", "PREVIOUS EMPLOYER", nullptr, nullptr, "(15a)"}},
    {"AJ", {nullptr, nullptr, "PRESENT EMPLOYER", nullptr, nullptr, "(15b)"}},
    {"AK", {kYearEnd, "AMT WITHHELD", "& PAID FOR IN", "DECEMBER or Last Salary", nullptr, "16a=14-(15a+15b)"}},
    {"AL", {nullptr, "OVER", "WITHHELD TAX", "REFUNDED TO", "EMPLOYEE", "16b=(15a+15b)-14"}},
    {"AM", {nullptr, "AMOUNT OF TAX", "WITHHELD AS", "ADJUSTED", nullptr, "17=(15b+16a) OR (15b-16b)"}},
    {"AN", {nullptr, "SUBSTITUTED FILING", "YES/NO", "***", nullptr, "(18)"}},
};

// Has 51 entries, A to AY at indexes 0 to 50, which exactly fill the kLastColumn + 1 columns of
// Header()'s grid; a further entry needs a larger kLastColumn first, or the copy would run past
// the grid's row. The letters do not carry over from schedule 1: C is the nationality there and
// the employment status here. Formulas such as "7a=(7o+7r)" are printed as text and compute
// nothing; the amounts come from the row record, and SheetWriter adds up the column totals itself.
inline constexpr Column kMinimumWage[] = {
    {"A", {nullptr, "SEQ", "NO", nullptr, nullptr, "(1)"}},
    {"B", {nullptr, "NAME OF EMPLOYEES", "(Last Name, First Name, Middle Name)", nullptr, nullptr, "(2a)(2b)(2c)"}},
    {"C", {nullptr, "CURRENT EMPLOYMENT", "STATUS (*)", nullptr, nullptr, "(3)"}},
    {"D", {nullptr, "PERIOD OF", "WHERE", "ASSIGNED", nullptr, "(4)"}},
    {"E", {nullptr, nullptr, "EMPLOYMENT", "From", nullptr, "(5a)"}},
    {"F", {nullptr, nullptr, nullptr, "To", nullptr, "(5b)"}},
    {"G", {nullptr, "REASON OF", "SEPARATION (**)", nullptr, nullptr, "(6)"}},
    {"H", {nullptr, "GROSS", "COMPENSATION", "(present employer)", nullptr, "7a=(7o+7r)"}},
    {"I", {kNonTaxable, "BASIC SMW", "PER DAY", nullptr, nullptr, "(7b)"}},
    {"J", {nullptr, "BASIC SMW", "PER MONTH", nullptr, nullptr, "(7c)"}},
    {"K", {nullptr, "BASIC SMW", "PER YEAR", nullptr, nullptr, "(7d)"}},
    {"L", {nullptr, "FACTOR USED", "(NO OF DAYS/YEAR)", nullptr, nullptr, "(7e)"}},
    {"M", {nullptr, "BASIC/", "SMW", nullptr, nullptr, "(7f)"}},
    {"N", {nullptr, "HOLIDAY", "PAY", nullptr, nullptr, "(7g)"}},
    {"O", {nullptr, "OVERTIME", "PAY", nullptr, nullptr, "(7h)"}},
    {"P", {nullptr, "NIGHT", "SHIFT", "DIFFERENTIAL", nullptr, "(7i)"}},
    {"Q", {nullptr, "HAZARD", "PAY", nullptr, nullptr, "(7j)"}},
    {"R", {nullptr, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(7k)"}},
    {"S", {nullptr, "DE MINIMIS", "BENEFITS", nullptr, nullptr, "(7l)"}},
    {"T", {nullptr, "SSS, GSIS, PHIC &", "PAG-IBIG CONTRIBUTIONS", "AND UNION DUES", nullptr, "(7m)"}},
    {"U", {nullptr, "SALARIES & OTHER", "FORMS OF", "COMPENSATION", nullptr, "(7n)"}},
    {"V", {nullptr, "TOTAL", "NON-TAXABLE/EXEMPT", "COMPENSATION INCOME", nullptr, "(7o)"}},
    {"W", {kTaxable, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(7p)"}},
    {"X", {nullptr, "SALARIES & OTHER", "FORMS OF", "COMPENSATION", nullptr, "(7q)"}},
    {"Y", {nullptr, "TOTAL TAXABLE", "(PRESENT EMPLOYER)", nullptr, nullptr, "7r=(7p+7q)"}},
    {"Z", {nullptr, "TAXPAYER", "IDENTIFICATION", "NUMBER", nullptr, "(8)"}},
    {"AA", {nullptr, "EMPLOYMENT", "STATUS (*)", nullptr, nullptr, "(9)"}},
    {"AB", {nullptr, "PERIOD OF", "EMPLOYMENT", "From", nullptr, "(10a)"}},
    {"AC", {nullptr, nullptr, nullptr, "To", nullptr, "(10b)"}},
    {"AD", {nullptr, "REASON OF", "SEPARATION, if applicable (**)", nullptr, nullptr, "(11)"}},
    {"AE", {nullptr, "GROSS", "COMPENSATION", "PREVIOUS EMPLOYER", nullptr, "12a=(12k+12n)"}},
    {"AF", {kNonTaxable, "BASIC/", "SMW", "(actual net of SSS,GSIS,PHIC)", nullptr, "(12b)"}},
    {"AG", {nullptr, "HOLIDAY", "PAY", nullptr, nullptr, "(12c)"}},
    {"AH", {nullptr, "OVERTIME", "PAY", nullptr, nullptr, "(12d)"}},
    {"AI", {nullptr, "NIGHT", "SHIFT", "DIFFERENTIAL", nullptr, "(12e)"}},
    {"AJ", {nullptr, "HAZARD", "PAY", nullptr, nullptr, "(12f)"}},
    {"AK", {nullptr, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(12g)"}},
    {"AL", {nullptr, "DE MINIMIS", "BENEFITS", nullptr, nullptr, "(12h)"}},
    {"AM", {nullptr, "SSS, GSIS, PHIC &", "PAG-IBIG CONTRIBUTIONS", "AND UNION DUES", nullptr, "(12i)"}},
    {"AN", {nullptr, "SALARIES & OTHER", "FORMS OF", "COMPENSATION", nullptr, "(12j)"}},
    {"AO", {nullptr, "TOTAL NON-TAXABLE/", "EXEMPT COMPENSATION(Previous Employer)", nullptr, nullptr, "(12k)"}},
    {"AP", {kTaxable, "13th MONTH PAY", "& OTHER BENEFITS", nullptr, nullptr, "(12l)"}},
    {"AQ", {nullptr, "SALARIES & OTHER", "FORMS OF", "COMPENSATION", nullptr, "(12m)"}},
    {"AR", {"TOTAL TAXABLE", "COMPENSATION", "(previous employer)", nullptr, nullptr, "12n=(12l+12m)"}},
    {"AS", {"TOTAL TAXABLE", "COMPENSATION INCOME", "(Present and", "Previous Employer)", nullptr, "(13)"}},
    {"AT", {nullptr, "TAX DUE", "(Jan. - Dec.)", nullptr, nullptr, "(14)"}},
    {"AU", {"TAX WITHHELD", "(Jan. - Nov.)", "PREVIOUS EMPLOYER", nullptr, nullptr, "(15a)"}},
    {"AV", {nullptr, nullptr, "PRESENT EMPLOYER", nullptr, nullptr, "(15b)"}},
    {"AW", {kYearEnd, "AMT WITHHELD", "& PAID FOR IN", "DECEMBER or Last Salary", nullptr, "(16a)"}},
    {"AX", {nullptr, "OVER", "WITHHELD TAX", "REFUNDED TO", "EMPLOYEE", "(16b)"}},
    {"AY", {nullptr, "AMOUNT OF TAX", "WITHHELD AS", "ADJUSTED", nullptr, "(17)"}},
};
// clang-format on

}  // namespace tolva::services::forms::headings
