/*
 * Holds the default ledger rows as constant tables and turns them into records, or inserts them
 * through a database connection. Each getter settles on one name column for its whole result, and
 * the account and cash-flow getters also nest child rows under their parents. The insert functions
 * start from those getters; the two nested lists go through insertTree, which writes parents
 * before children so that a child can carry its parent's new id. The order of the table rows
 * therefore decides the ids in an empty database, and moving a row shifts the ids of its
 * neighbours.
 */
#include "api/services/ledger/builtin_chart.h"

#include <array>
#include <span>

#include "api/db/orm.h"

namespace tolva::services {
namespace {

struct ChartRow {
    const char* code;
    const char* parent;  // the parent's code; nullptr at the top level
    // A child has the same type as its top-level ancestor: BSL under 1000, BSR under 2000 and
    // 3000, ISR under 4000, ISE under 5000.
    const char* type;
    // 1 on exactly the nine rows that have children in kChart, 0 on the leaves. The trailing
    // underscore is needed because the bare word is a C++ keyword.
    int64_t protected_;
    // 0 on the BSL and BSR rows. On the ISR and ISE rows it runs from 1 to 6 and matches the place
    // of a row in kLines, counted from 1: account 5010 has 3, and the third line is "Cost of
    // Revenue". Reordering kLines would break that match.
    int64_t inc_state_id;
    const char* ph;
    const char* ee;
};

// In the order of the ids a new database gives: level by level, the children
// of each parent in table order.
constexpr ChartRow kChart[] = {
    {"1000", nullptr, "BSL", 1, 0, "Assets", "Varad"},
    {"2000", nullptr, "BSR", 1, 0, "Liability", "Kohustused"},
    {"3000", nullptr, "BSR", 1, 0, "Equity", "Omakapital"},
    {"4000", nullptr, "ISR", 1, 1, "Operating Revenues", "Tulud"},
    {"5000", nullptr, "ISE", 1, 4, "Operating Expenses", "Kulud"},
    {"1100", "1000", "BSL", 1, 0, "Current assets", "Käibevara"},
    {"1300", "1000", "BSL", 1, 0, "Fixed assets", "Põhivara"},
    {"2100", "2000", "BSR", 1, 0, "Current liabilities", "Lühiajalised kohustised"},
    {"2200", "2000", "BSR", 1, 0, "Long-term liabilities", "Pikaajalised kohustused"},
    {"3100", "3000", "BSR", 0, 0, "Share capital", "Aktsiakapital või osakapital nimiväärtuses"},
    {"3200", "3000", "BSR", 0, 0, "Legal reserve", "Kohustuslik reservkapital"},
    {"3300", "3000", "BSR", 0, 0, "Prior retained earnings", "Eelmiste perioodide jaotamata kasum (kahjum)"},
    {"3400", "3000", "BSR", 0, 0, "Retained earnings", "Aruandeaasta kasum (kahjum)"},
    {"4100", "4000", "ISR", 0, 1, "Retail sale", "Müügitulu"},
    {"4200", "4000", "ISR", 0, 2, "Interest income", "Intressitulu"},
    {"4300", "4000", "ISR", 0, 2, "Other income", "Muu äritulu"},
    {"5010", "5000", "ISE", 0, 3, "Cost of Goods Sold", "Kaubad, toore, materjal ja teenused"},
    {"5100", "5000", "ISE", 0, 4, "Advertising expenses", "Turunduskulud"},
    {"5110", "5000", "ISE", 0, 4, "Bank Service Charges", "Pangateenused"},
    {"5200", "5000", "ISE", 0, 4, "Office Expense", "Kontorikulud"},
    {"5210", "5000", "ISE", 0, 4, "Postage & Delivery", "Postikulud"},
    {"5220", "5000", "ISE", 0, 4, "Telephone & Internet", "Sidekulud"},
    {"5230", "5000", "ISE", 0, 4, "Printing & Stationery Expenses", "Trüki- ja kirjatarbekulud"},
    {"5240", "5000", "ISE", 0, 4, "Consulting & Accounting", "Konsultatsiooni- ja raamatupidamiskulud"},
    {"5250", "5000", "ISE", 0, 4, "Legal Expenses", "Juriidilisedkulud"},
    {"5300", "5000", "ISE", 0, 4, "Rent expense", "Üürikulud"},
    {"5310", "5000", "ISE", 0, 4, "Utilities Expenses", "Kommunaalkulud"},
    {"5320", "5000", "ISE", 0, 4, "Automobile Expenses", "Sõidukitekulud"},
    {"5330", "5000", "ISE", 0, 4, "Repairs and Maintenance", "Remondi- ja hoolduskulud"},
    {"5340", "5000", "ISE", 0, 4, "Travel Expense", "Lähetuskulud"},
    {"5350", "5000", "ISE", 0, 4, "Other Expense", "Muud kulud"},
    {"5400", "5000", "ISE", 0, 4, "Depreciation Expense", "Amortisatsioonikulud"},
    {"5500", "5000", "ISE", 0, 4, "Bad Debts", "Ebatõenäolised nõuded"},
    {"5600", "5000", "ISE", 0, 4, "Interest Expense", "Intressikulu"},
    {"5700", "5000", "ISE", 0, 5, "Salaries and Wages Expense", "Tööjõukulud"},
    {"5800", "5000", "ISE", 0, 5, "Payroll Tax Expense", "Maksukulud"},
    {"5900", "5000", "ISE", 0, 6, "Investment income and expenses", "Investeerimise tulud-kulud"},
    {"1110", "1100", "BSL", 0, 0, "Cash", "Kassa"},
    {"1115", "1100", "BSL", 0, 0, "Bridging account", "Kassa vahekonto"},
    {"1120", "1100", "BSL", 0, 0, "Bank", "Pank"},
    {"1130", "1100", "BSL", 0, 0, "Accounts receivable", "Nõuded ostjate vastu"},
    {"1140", "1100", "BSL", 0, 0, "Short-term investments", "Lühiajalised investeeringud"},
    {"1150", "1100", "BSL", 0, 0, "Prepaid and deferred taxes", "Maksude ettemaksed ja tagasinõuded"},
    {"1160", "1100", "BSL", 0, 0, "Other short-term receivables", "Muud lühiajalised nõuded"},
    {"1170", "1100", "BSL", 0, 0, "Prepayments for services", "Muud ettemaksed"},
    {"1180", "1100", "BSL", 0, 0, "Inventory", "Varud"},
    {"1181", "1100", "BSL", 0, 0, "Raw materials", "Tooraine ja materjal"},
    {"1182", "1100", "BSL", 0, 0, "Goods for resale", "Müügiks ostetud kaubad"},
    {"1190", "1100", "BSL", 0, 0, "Prepayments for inventories", "Ettemaksed varude eest"},
    {"1200", "1100", "BSL", 0, 0, "Finished goods", "Valmistoodang"},
    {"1310", "1300", "BSL", 0, 0, "Long-term investments", "Pikajalised investeeringud"},
    {"1320", "1300", "BSL", 0, 0, "Other shares and securities", "Muud aktsiad ja väärtpaberid"},
    {"1330", "1300", "BSL", 0, 0, "Long-term receivables", "Pikaajalised nõuded"},
    {"1340", "1300", "BSL", 0, 0, "Investment properties", "Kinnisvarainvesteeringud"},
    {"1350", "1300", "BSL", 0, 0, "Tangible assets", "Materiaalne põhivara"},
    {"1351", "1300", "BSL", 0, 0, "Land", "Maa"},
    {"1352", "1300", "BSL", 0, 0, "Buildings", "Ehitised"},
    {"1353", "1300", "BSL", 0, 0, "Machinery and equipment", "Masinad ja seadmed"},
    {"1354", "1300", "BSL", 0, 0, "Other intangible assets", "Muu materiaalne põhivara"},
    {"1360", "1300", "BSL", 0, 0, "Depreciations of tangible assets", "Põhivara amortisatsioon"},
    {"1370", "1300", "BSL", 0, 0, "Intangible fixed assets", "Immateriaalne põhivara"},
    {"1380", "1300", "BSL", 0, 0, "Depreciations of intangible assets",
     "Immateriaalse põhivara amortisatsioon"},
    {"2110", "2100", "BSR", 0, 0, "Loan liabilities", "Lühiajalised laenud"},
    {"2120", "2100", "BSR", 0, 0, "Accounts payable", "Võlad hankijatele"},
    {"2130", "2100", "BSR", 0, 0, "Taxes payable", "Maksuvõlad"},
    {"2140", "2100", "BSR", 0, 0, "Prepayments received", "Saadud ettemaksed"},
    {"2150", "2100", "BSR", 0, 0, "Wages payable", "Võlad töövõtjatele"},
    {"2160", "2100", "BSR", 0, 0, "Other payables", "Muud võlad"},
    {"2210", "2200", "BSR", 0, 0, "Long-term loan liabilities", "Pikajalised laenukohustused"},
    {"2220", "2200", "BSR", 0, 0, "Loans, notes and financial lease payables",
     "Laenud, võlakirjad ja kapitalirendi kohustused"},
    {"2260", "2200", "BSR", 0, 0, "Other long-term payables", "Muud pikaajalised võlad"},
};
// Stops the build when a row is added or dropped, since that would shift the ids other default
// rows rely on. It can't notice two rows that trade places.
static_assert(std::size(kChart) == 71);

struct CashFlowRow {
    // Counted from 1, in the order of the section rows, so it is both the id a section gets in an
    // empty table and, less one, its index in the getter's result.
    int64_t section;  // the section's id; 0 on a section
    const char* ph;
    const char* ee;
};

// The three sections must stay ahead of their lines, because GetDefaultCashFlow fills them in a
// single pass and a line needs its section to exist already.
constexpr CashFlowRow kCashFlow[] = {
    {0, "Cash flows from operating activities", "Rahavood äritegevusest"},
    {0, "Cash flows from investing activities", "Rahavood ettevõtte investeeringutest"},
    {0, "Cash flows from financing activities", "Rahavood finantseerimistegevustest"},
    {1, "Cash collected from customers", "Klientidelt kogutud sularaha"},
    {1, "Salaries and Wages paid", "Makstud töötasud"},
    {1, "Cash paid to vendors", "Hankijatele makstud sularaha"},
    {1, "Interest Income", "Intressitulu"},
    {1, "Total cash flow before taxes", "Rahavoog kokku enne makse"},
    {1, "Interest paid", "Makstud intressid"},
    {1, "Taxes paid", "Makstud maksud"},
    {2, "Capital expenditure", "Kapitalikulud"},
    {2, "Purchase of investments", "Väljastatud laenud ja nende tagasimaksed"},
    {2, "Dividend received", "Laekunud dividendid"},
    {2, "Interest received", "Saadud intressid"},
    {2, "Proceeds from disposal of fixed assets", "Põhivara ost ja müük"},
    {2, "Proceeds from disposal of investments", "Finantsinvesteeringute ost ja müük"},
    {3, "Issuance of share capital", "Omaaktsiate/osade ost ja müük"},
    {3, "Bank loan received", "Laenude saamine"},
    {3, "Repayment of bank loan", "Saadud laenude tagasimaksed"},
    {3, "Interest expense", "Dividendide maksmine omanikele"},
};
static_assert(std::size(kCashFlow) == 20);

struct LineRow {
    const char* type;
    // Restarts at 0 for each type, so it orders lines within a type and not across the whole
    // table.
    int64_t sorting;
    const char* ph;
    const char* ee;
};

constexpr LineRow kLines[] = {
    {"REVENUES", 0, "Sales Revenue", "Müügitulu"},
    {"REVENUES", 1, "Other Revenue", "Muud äritulud"},
    {"EXPENSES", 0, "Cost of Revenue", "Ärikulud"},
    {"EXPENSES", 1, "Operating Expenses", "Muud tegevuskulud"},
    {"EXPENSES", 2, "Salaries Expenses", "Palgakulud"},
    {"INVESTMENTS", 0, "Investments", "Investeeringud"},
};

struct PaymentMethodRow {
    const char* ph;
    const char* ee;
    int64_t is_cash;
};

constexpr PaymentMethodRow kPaymentMethods[] = {
    {"Cash", "Sularaha", 1},
    {"Bank Payment", "Pangamakse", 0},
};

// The comparison is case-sensitive, so "ee" and an empty code both select the ph names.
bool estonian(std::string_view country) {
    return country == "EE";
}

}  // namespace

std::vector<Accounts> GetDefaultAccounts(std::string_view country) {
    const bool ee = estonian(country);
    // Children follow their parents in the table: walking it backwards and
    // moving each row to the front of its parent's list builds the tree
    // bottom up, with every parent's children in table order.
    std::vector<Accounts> flat;
    // flat[i] is built from kChart[i], and flat is never shortened or reordered afterwards. The
    // steps below depend on this shared index to find a record's parent code.
    for (const auto& row : kChart) {
        Accounts a;
        a.Code = row.code;
        a.Name = ee ? row.ee : row.ph;
        a.Type = row.type;
        a.Protected = row.protected_;
        a.IncStateID = row.inc_state_id;
        flat.push_back(std::move(a));
    }
    // Searches only the rows before i, so a parent has to stand above its children in kChart. A
    // child placed above its parent would get -1, stay unattached, and then be left out of the
    // result because its parent code is not null.
    auto parentIndex = [](size_t i) -> std::ptrdiff_t {
        if (!kChart[i].parent) return -1;
        // The string_view makes this a comparison of text; comparing the two pointers would not
        // reliably match equal codes.
        for (size_t k = 0; k < i; ++k)
            if (std::string_view(kChart[k].code) == kChart[i].parent) return static_cast<std::ptrdiff_t>(k);
        return -1;
    };
    // The test runs before the decrement, so the body sees 70 down to 0 and the unsigned index is
    // never used after it wraps.
    for (size_t i = flat.size(); i-- > 0;) {
        auto p = parentIndex(i);
        if (p < 0) continue;
        // The reference stays valid during the insert: only the parent's own list grows, while
        // flat keeps its size.
        auto& sub = flat[static_cast<size_t>(p)].Subaccounts.items;
        // By now row i has received its own children, since they all have higher indexes, so the
        // move carries a complete subtree. For example, 1110 to 1200 enter 1100 first, and 1100
        // with those thirteen accounts then enters 1000.
        sub.insert(sub.begin(), std::move(flat[i]));
    }
    std::vector<Accounts> top;
    // Moved-out children still occupy their slots in flat, so the top level is recognised by the
    // table's null parent and not by what the slot holds.
    for (size_t i = 0; i < flat.size(); ++i)
        if (!kChart[i].parent) top.push_back(std::move(flat[i]));
    return top;
}

std::vector<CashFlowStatements> GetDefaultCashFlow(std::string_view country) {
    const bool ee = estonian(country);
    std::vector<CashFlowStatements> sections;
    for (const auto& row : kCashFlow) {
        CashFlowStatements s;
        s.Name = ee ? row.ee : row.ph;
        // A section opens a new entry and a line joins an existing one. "Capital expenditure" has
        // section 2, so it goes to sections[1], the investing activities.
        if (row.section == 0)
            sections.push_back(std::move(s));
        else
            sections[static_cast<size_t>(row.section - 1)].Statements.push_back(std::move(s));
    }
    return sections;
}

std::vector<IS> GetDefaultIncomingStatements(std::string_view country) {
    const bool ee = estonian(country);
    std::vector<IS> lines;
    for (const auto& row : kLines) {
        IS line;
        line.Name = ee ? row.ee : row.ph;
        line.Type = row.type;
        line.Sorting = row.sorting;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<DefaultPaymentMethod> GetDefaultPaymentMethods(std::string_view country) {
    const bool ee = estonian(country);
    std::vector<DefaultPaymentMethod> out;
    // The braces fill DefaultPaymentMethod by position, so the order of its two members matters
    // here.
    for (const auto& row : kPaymentMethods) out.push_back({ee ? row.ee : row.ph, row.is_cash});
    return out;
}

namespace {

// Level by level: `level` holds the rows to insert, each with its parent's
// new id set; their children form the next level.
template <class T, class Children, class SetParent>
db::Status insertTree(db::Conn& c, std::vector<T> level, Children children, SetParent setParent) {
    // For the chart, the first pass writes 5 rows, the second 32 and the third 34. In an empty
    // table these get ids 1 to 5, 6 to 37 and 38 to 71, which is the order of kChart. The loop
    // ends after a pass that collects no children.
    while (!level.empty()) {
        std::vector<T> next;
        for (auto& row : level) {
            // The children are taken out before the insert, so the row is written with an empty
            // list and its children wait for the next pass.
            auto kids = std::move(children(row));
            children(row).clear();
            // A failure ends the whole run at once. Rows written earlier are not undone here; that
            // is left to the caller's transaction.
            if (auto r = db::insert(c, row); !r) return r;
            for (auto& kid : kids) {
                // Relies on the insert having put the new id into row.ID, so this step can't move
                // ahead of it.
                setParent(kid, row.ID);
                next.push_back(std::move(kid));
            }
        }
        level = std::move(next);
    }
    return {};
}

}  // namespace

db::Status InsertDefaultAccounts(db::Conn& c, std::string_view country) {
    // The first lambda spells out a reference as its return type. Without it the lambda would
    // return a copy, and insertTree would empty that copy while the row kept its children.
    return insertTree(
        c, GetDefaultAccounts(country),
        [](Accounts& a) -> std::vector<Accounts>& { return a.Subaccounts.items; },
        [](Accounts& a, int64_t parent) { a.Parent = parent; });
}

db::Status InsertDefaultCashFlow(db::Conn& c, std::string_view country) {
    // The sections are written first and get ids 1 to 3 in an empty table; their 17 lines follow
    // as 4 to 20, section after section.
    return insertTree(
        c, GetDefaultCashFlow(country),
        [](CashFlowStatements& s) -> std::vector<CashFlowStatements>& { return s.Statements; },
        [](CashFlowStatements& s, int64_t parent) { s.ParentID = parent; });
}

db::Status InsertDefaultIS(db::Conn& c, std::string_view country) {
    // These lines have no parents, so one pass in table order is enough. The loop variable is a
    // non-const reference, which lets the insert change the record. The first failure is returned
    // and the remaining lines are not tried.
    for (auto& line : GetDefaultIncomingStatements(country))
        if (auto r = db::insert(c, line); !r) return r;
    return {};
}

}  // namespace tolva::services
