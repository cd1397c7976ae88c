// The built-in VAT declaration lines: the items 12A to 26 of the Philippine
// monthly VAT declaration and the lines 1 to 13 of the Estonian VAT return,
// each set in code order, so that every line a formula names comes before
// the formula's own line. Restores match stored lines by all four texts.
#include <array>

#include "api/services/ledger/vat_codes_record.h"

namespace tolva::services {
namespace {

// Holds the declaration lines of two countries as constant text tables and hands out one of them
// as fresh VatCodes records. GetDefaultVatCodes picks the table by country code, and copyOf turns
// its rows into records in table order, leaving id, sync fields, sort key and amount at their
// defaults. sameLine in vat_codes.cpp compares the same four texts on a restore, so changing one
// character of a row here makes the stored copy count as different, and the next restore replaces
// it with a new row.
struct BuiltinLine {
    const char* code;
    const char* description;
    // Empty for a line without a formula. Operands have to be codes of the same table, letter case
    // included, because IsValidVatCodes compares them exactly.
    const char* formula;
    // Stands after the formula here but before it in VatCodes. Both are plain text pointers, so a
    // row with the two swapped would still compile.
    const char* formula_type;
};

constexpr std::array<BuiltinLine, 52> kPhilippines = {{
    {"12A", "Vatable Sales/Receipt- Private (Sch.1) Sales/Receipts for the Month (Exclusive of VAT)", "", ""},
    {"12B", "Vatable Sales/Receipt- Private (Sch.1) Output Tax  Due for the Month", "", ""},
    {"13A", "Sales to Government Sales/Receipts for the Month (Exclusive of VAT)", "", ""},
    {"13B", "Sales to Government Output Tax  Due for the Month", "", ""},
    {"14", "Zero Rated Sales/Receipts", "", ""},
    {"15", "Exempt Sales/Receipts", "", ""},
    {"16A", "Total Sales/Receipts and Output Tax Due Sales/Receipts for the Month (Exclusive of VAT)", "",
     ""},
    {"16B", "Total Sales/Receipts and Output Tax Due Output Tax  Due for the Month", "", ""},
    {"17A", "Input Tax Carried Over from Previous Period", "", ""},
    {"17B", "Input Tax Deferred on Capital Goods Exceeding P1Million from Previous Period", "", ""},
    {"17C", "Transitional Input Tax", "", ""},
    {"17D", "Presumptive Input Tax", "", ""},
    {"17E", "Others", "", ""},
    {"17F", "Total (Sum of Item 17A,17B,17C,17D &17E)", "17A+17B+17C+17D+17E", ""},
    {"18A", "Purchase of Capital Goods not exceeding P1Million (see sch.2) Purchases", "", ""},
    {"18B", "Purchase of Capital Goods not exceeding P1Million (see sch.2) Output Tax Due for the Month", "",
     ""},
    {"18C", "Purchase of Capital Goods exceeding P1Million (see sch.3) Purchases", "", ""},
    {"18D", "Purchase of Capital Goods exceeding P1Million (see sch.3) Output Tax Due for the Month", "", ""},
    {"18E", "Domestic Purchases of Goods Other than Capital Goods Purchases", "", ""},
    {"18F", "Domestic Purchases of Goods Other than Capital Goods Output Tax Due for the Month", "", ""},
    {"18G", "Importation of Goods Other than Capital Goods Purchases", "", ""},
    {"18H", "Importation of Goods Other than Capital Goods Output Tax Due for the Month", "", ""},
    {"18I", "Domestic Purchase of Services Purchases", "", ""},
    {"18J", "Domestic Purchase of Services Output Tax Due for the Month", "", ""},
    {"18K", "Services rendered by Non-residents Purchases", "", ""},
    {"18L", "Services rendered by Non-residents Output Tax Due for the Month", "", ""},
    {"18M", "Purchases Not Qualified for Input Tax", "", ""},
    {"18N", "Others Purchases", "", ""},
    {"18O", "Others Output Tax Due for the Month", "", ""},
    {"18P", "Total Current Purchases (Sum of Item 18A,18C,18E,18G,18I,18K,18M&18N)",
     "18A+18C+18E+18G+18I+18K+18M+18N", ""},
    {"19", "Total Available Input Tax (Sum of Item 17F,18B,18D,18F,18H,18J,18L & 18O)",
     "17F+18B+18D+18F+18H+18J+18L+18O", ""},
    {"20A",
     "Input Tax on Purchases of Capital Goods exceeding P1Million deferred for the succeeding period (Sch.3)",
     "", ""},
    {"20B", "Input Tax on Sale to Govt. closed to expense (Sch.4)", "", ""},
    {"20C", "Input Tax allocable to Exempt Sales (Sch.5)", "", ""},
    {"20D", "VAT Refund/TCC claimed", "", ""},
    {"20E", "Others", "", ""},
    {"20F", "Total (Sum of Item 20A,20B,20C,20D & 20E)", "20A+20B+20C+20D+20E", ""},
    {"21", "Total Allowable Input Tax (Item19 less Item 20F)", "19-20F", ""},
    {"22", "Net VAT Payable (Item 16B less Item 21)", "16B-21", ""},
    {"23A", "Creditable Value-Added Tax Withheld (Sch. 6)", "", ""},
    {"23B", "Advance Payments for Sugar and Flour Industries (Sch.7)", "", ""},
    {"23C", "VATwithheld on Sales to Government (Sch.8)", "", ""},
    {"23D", "VAT paid in return previously filed, if this is an amended return", "", ""},
    {"23E", "Advance Payments made (please attach proof of payments - BIR Form No. 0605)", "", ""},
    {"23F", "Others", "", ""},
    {"23G", "Total Tax Credits/Payments (Sum of Item 23A,23B,23C, 23D, 23E & 23F)", "23A+23B+23C+23D+23E+23F",
     ""},
    {"24", "Tax Still Payable/(Overpayment) (Item 22 less Item 23G)", "22-23G", ""},
    {"25A", "Penalties Surcharge", "", ""},
    {"25B", "Penalties Interest", "", ""},
    {"25C", "Penalties Compromise", "", ""},
    {"25D", "Penalties", "25A+25B+25C", ""},
    {"26", "Total Amount Payable/(Overpayment) (Sum of Item 24 and 25D)", "24+25D", ""},
}};

constexpr std::array<BuiltinLine, 24> kEstonia = {{
    {"1", "20% määraga maksustatavad toimingud ja tehingud", "", ""},
    {"2", "9% määraga maksustatavad toimingud ja tehingud", "", ""},
    {"3", "0% määraga maksustatavad toimingud ja tehingud, sh", "", ""},
    {"3.1",
     "1) kauba ühendusesisene käive ja teise liikmesriigi maksukohustuslasele / piiratud maksukohustuslasele "
     "osutatud teenuste käive kokku, sh",
     "", ""},
    {"3.1.1", "kauba ühendusesisene käive", "", ""},
    {"3.2", "2) kauba eksport, sh", "", ""},
    {"3.2.1", "käibemaksutagastusega müük reisijale", "", ""},
    {"4", "Käibemaks kokku (20% lahtrist 1 + 9% lahtrist 2)", "", ""},
    {"4.1", "Impordilt tasumisele kuuluv käibemaks", "", ""},
    {"5", "Kokku sisendkäibemaksu summa, mis on seadusega lubatud maha arvata, sh", "", ""},
    {"5.1", "1) impordilt tasutud või tasumisele kuuluv käibemaks", "", ""},
    {"5.2", "2) põhivara soetamiselt tasutud või tasumisele kuuluv käibemaks", "", ""},
    {"5.3",
     "3) ettevõtluses (100%) kasutatava sõiduauto soetamiselt ja sellise sõiduauto tarbeks kaupade "
     "soetamiselt ja teenuste saamiselt tasutud või tasumisele kuuluv käibemaks",
     "", ""},
    {"5.4",
     "4) osaliselt ettevõtluses kasutatava sõiduauto soetamiselt ja sellise sõiduauto tarbeks kaupade "
     "soetamiselt ja teenuste saamiselt tasutud või tasumisele kuuluv käibemaks",
     "", ""},
    {"6",
     "Kauba ühendusesisene soetamine ja teise liikmesriigi maksukohustuslaselt saadud teenused kokku, sh", "",
     ""},
    {"6.1", "kauba ühendusesisene soetamine", "", ""},
    {"7", "Muu kauba soetamine ja teenuse saamine, mida maksustatakse käibemaksuga, sh", "", ""},
    {"7.1",
     "erikorra alusel maksustatava kinnisasja, metallijäätmete, väärismetalli ja metalltoodete soetamine "
     "(KMS § 41¹)",
     "", ""},
    {"8", "Maksuvaba käive", "", ""},
    {"9",
     "Erikorra alusel maksustatava kinnisasja, metallijäätmete, väärismetalli ja metalltoodete käive (KMS § "
     "41¹) ning teises liikmesriigis paigaldatava või kokkupandava kauba maksustatav väärtus",
     "", ""},
    {"10", "Täpsustused", "", ""},
    {"11", "Täpsustused", "", ""},
    {"12", "Tasumisele kuuluv käibemaks (lahter 4 + lahter 4¹ – lahter 5 + lahter 10 – lahter 11)",
     "4+4.1-5+10-11", "if_positive"},
    {"13", "Enammakstud käibemaks (lahter 4 + lahter 4¹ – lahter 5 + lahter 10 – lahter 11)", "4+4.1-5+10-11",
     "if_negative"},
}};

// N is taken from the array type, so tables of different lengths share this code and give the same
// vector type.
template <size_t N>
std::vector<VatCodes> copyOf(const std::array<BuiltinLine, N>& rows) {
    std::vector<VatCodes> out;
    out.reserve(N);
    for (const auto& r : rows) {
        VatCodes line;
        // The assignment copies the characters, so a caller may change the record without touching
        // the table. It needs a non-null pointer, which is why an absent text is written as "" in
        // the tables.
        line.Code = r.code;
        line.Description = r.description;
        line.Formula = r.formula;
        line.FormulaType = r.formula_type;
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace

// Matching is exact: "ee", "EST" and the empty text that restoreDefault passes when there is no
// company record all get the Philippine lines. The result is never empty.
std::vector<VatCodes> GetDefaultVatCodes(std::string_view country) {
    return country == "EE" ? copyOf(kEstonia) : copyOf(kPhilippines);
}

}  // namespace tolva::services
