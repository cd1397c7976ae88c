// The built-in Philippine statutory tables (in force from 1 January 2023) and
// the default-data steps that store them for a new Philippine company.
#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/payroll/statutory_tables.h"

namespace tolva::services {
namespace {

struct WithholdingRow {
    std::string_view type;
    double start, end, tax;
    int64_t over;
};

// The BIR withholding tax table on compensation, six brackets per salary
// type. Each first range ends a cent below the second start, the later ones
// a peso below the next start.
constexpr WithholdingRow kWithholding[] = {
    {"D", 0, 684.99, 0, 0},
    {"D", 685, 1095, 0, 15},
    {"D", 1096, 2191, 61.65, 20},
    {"D", 2192, 5478, 280.85, 25},
    {"D", 5479, 21917, 1102.60, 30},
    {"D", 21918, -1, 6034.30, 35},
    {"W", 0, 4807.99, 0, 0},
    {"W", 4808, 7691, 0, 15},
    {"W", 7692, 15384, 432.60, 20},
    {"W", 15385, 38461, 1971.20, 25},
    {"W", 38462, 153845, 7740.45, 30},
    {"W", 153846, -1, 42355.65, 35},
    {"SM", 0, 10416.99, 0, 0},
    {"SM", 10417, 16666, 0, 15},
    {"SM", 16667, 33332, 937.50, 20},
    {"SM", 33333, 83332, 4270.70, 25},
    {"SM", 83333, 333332, 16770.70, 30},
    {"SM", 333333, -1, 91770.70, 35},
    {"M", 0, 20832.99, 0, 0},
    {"M", 20833, 33332, 0, 15},
    {"M", 33333, 66666, 1875, 20},
    {"M", 66667, 166666, 8541.80, 25},
    {"M", 166667, 666666, 33541.80, 30},
    {"M", 666667, -1, 183541.80, 35},
};

struct IncomeTaxRow {
    double start, end, tax;
    int64_t over;
};

// The graduated annual rates for individuals, each range a cent above the
// previous end.
constexpr IncomeTaxRow kIncomeTax[] = {
    {0, 250000, 0, 0},
    {250000.01, 400000, 0, 15},
    {400000.01, 800000, 22500, 20},
    {800000.01, 2000000, 102500, 25},
    {2000000.01, 8000000, 402500, 30},
    {8000000.01, -1, 2202500, 35},
};

double FromCents(int64_t cents) {
    return static_cast<double>(cents) / 100;
}

// One SSS row of monthly salary credit C (whole pesos) over [start, end]:
// the regular part R = min(C, 20000) and the provident-fund part C - R at
// the employer's and the employee's rate (tenths of a percent), EC 10 below
// a credit of 15000 and 30 from it. Computed in cents: exact.
SSContribution SssRow(double start, double end, int64_t credit, int64_t er_permille, int64_t ee_permille) {
    const int64_t regular = std::min<int64_t>(credit, 20000), fund = credit - regular;
    SSContribution row;
    row.RangeStart = start;
    row.RangeEnd = end;
    row.ERContribution = FromCents(regular * er_permille / 10);
    row.EEContribution = FromCents(regular * ee_permille / 10);
    row.ECContribution = credit < 15000 ? 10 : 30;
    row.ERMandatoryProvidentFund = FromCents(fund * er_permille / 10);
    row.EEMandatoryProvidentFund = FromCents(fund * ee_permille / 10);
    return row;
}

// The bracket of credit C: C - 250.00 to C + 249.99.
double Low(int64_t credit) {
    return static_cast<double>(credit - 250);
}
double High(int64_t credit) {
    return FromCents(credit * 100 + 24999);
}

// Regular employers: credits 4000 to 30000 by 500, 9.5 % and 4.5 %.
std::vector<SSContribution> RegularSchedule() {
    std::vector<SSContribution> rows;
    for (int64_t credit = 4000; credit <= 30000; credit += 500)
        rows.push_back(SssRow(Low(credit), High(credit), credit, 95, 45));
    rows.front().RangeStart = 0;
    rows.back().RangeEnd = payroll::kOpenEnd;
    return rows;
}

// Household employers: below a salary of 5000 (credits 1000 to 5000) the
// employer pays 13 % of the credit alone; from 5000.00 (credits 5000 to
// 25000) 8.5 % and 4.5 %. The credit-5000 bracket is split at 5000.00.
std::vector<SSContribution> HouseholdSchedule() {
    std::vector<SSContribution> rows;
    for (int64_t credit = 1000; credit <= 5000; credit += 500) {
        auto row = SssRow(Low(credit), High(credit), credit, 0, 0);
        row.ERContribution = FromCents(credit * 13);
        rows.push_back(row);
    }
    rows.front().RangeStart = 0;
    rows.back().RangeEnd = 4999.99;
    for (int64_t credit = 5000; credit <= 25000; credit += 500)
        rows.push_back(SssRow(Low(credit), High(credit), credit, 85, 45));
    rows[9].RangeStart = 5000;
    rows.back().RangeEnd = payroll::kOpenEnd;
    return rows;
}

template <class T>
db::Status InsertAll(db::Conn& c, std::vector<T> rows) {
    for (auto& row : rows) TRY(db::insert(c, row));
    return {};
}

template <class T>
db::Status InsertForPhilippines(db::Database& database, const std::string& country, std::vector<T> rows) {
    if (country != "PH") return {};
    return database.write([&](db::Conn& c) { return InsertAll(c, std::move(rows)); });
}

}  // namespace

std::vector<WithHoldingTax> GetDefaultWithholdingTaxes() {
    std::vector<WithHoldingTax> rows;
    for (const auto& r : kWithholding) {
        WithHoldingTax row;
        row.Rangestart = r.start;
        row.Rangeend = r.end;
        row.Type = std::string(r.type);
        row.Tax = r.tax;
        row.Active = 1;
        row.OverPercentage = r.over;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<IncomeTax> GetDefaultIncomeTaxes() {
    std::vector<IncomeTax> rows;
    for (const auto& r : kIncomeTax) {
        IncomeTax row;
        row.Rangestart = r.start;
        row.Rangeend = r.end;
        row.Tax = r.tax;
        row.OverPercentage = r.over;
        rows.push_back(row);
    }
    return rows;
}

std::vector<SSContribution> GetDefaultSSContributions(std::string_view business_type) {
    return business_type == "HOUSEHOLD" ? HouseholdSchedule() : RegularSchedule();
}

std::vector<PhPagIbig> GetDefaultPagIbigContributions() {
    PhPagIbig low, high;
    low.Rangestart = 0;
    low.Rangeend = 1500;
    low.MaxValue = 15;
    low.Eeshare = 1;
    low.Ershare = 2;
    high.Rangestart = 1500.01;
    high.Rangeend = payroll::kOpenEnd;
    high.MaxValue = 100;
    high.Eeshare = 2;
    high.Ershare = 2;
    return {low, high};
}

std::vector<PhilHealth> GetDefaultPhilHealth() {
    struct Row {
        double start, end, min, max;
    };
    constexpr Row kRows[] = {{0, 10000, 0, 400}, {10000.01, 79999.99, 400, 3200}, {80000, -1, 3200, 3200}};
    std::vector<PhilHealth> rows;
    for (const auto& r : kRows) {
        PhilHealth row;
        row.RangeStart = r.start;
        row.RangeEnd = r.end;
        row.Percentage = 4;
        row.MinPremium = r.min;
        row.MaxPremium = r.max;
        rows.push_back(row);
    }
    return rows;
}

db::Status InsertDefaultWithholdingTaxes(db::Database& database, const std::string& country,
                                         const std::string&) {
    return InsertForPhilippines(database, country, GetDefaultWithholdingTaxes());
}

db::Status InsertDefaultSSContributions(db::Database& database, const std::string& country,
                                        const std::string& business_type) {
    return InsertForPhilippines(database, country, GetDefaultSSContributions(business_type));
}

db::Status InsertDefaultPagIbigContributions(db::Database& database, const std::string& country,
                                             const std::string&) {
    return InsertForPhilippines(database, country, GetDefaultPagIbigContributions());
}

db::Status InsertDefaultIncomeTaxes(db::Database& database, const std::string& country, const std::string&) {
    return InsertForPhilippines(database, country, GetDefaultIncomeTaxes());
}

db::Status InsertDefaultPhilHealth(db::Conn& c) {
    return InsertAll(c, GetDefaultPhilHealth());
}

}  // namespace tolva::services
