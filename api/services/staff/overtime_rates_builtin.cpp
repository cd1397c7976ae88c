// The built-in pay rates every company starts with, and that the restore
// route and the outdated-table check compare against. Readers get copies.
#include <array>

#include "api/services/staff/overtime_rates_record.h"

namespace tolva::services {
namespace {

// Holds text as plain pointers so that the tables below can be constant data; OvertimeRates itself
// has std::string members. The rows are filled by position, and six of the seven fields share one
// type, so reordering fields without reordering every row still compiles but puts values under the
// wrong field.
struct BuiltinRate {
    // The restore looks for a stored rate with exactly this spelling, case and spaces included.
    // When a name changes here, the earlier spelling has to go into old_name, or the stored row no
    // longer matches.
    const char* name;
    // A percentage, so 137.5 means 1.375 times the base hourly rate. The validation of the pay
    // rate routes accepts nothing below 100.
    double rate;
    // GetFirstOverTimeRateByType picks the lowest rate of a kind: with just the Philippine set
    // stored, "ot" gives 125 and "ns" gives 110, the one row of that kind. The Estonian set has no
    // "ns" row.
    const char* type;
    // Calendar days find their rate through this code, so it has to stay unique within a table:
    // the day query keeps one rate per code. An empty code makes the restore keep the stored one.
    const char* code;
    const char* group;
    const char* sub_group;
    // Lets the restore recognise a renamed rate: a stored "Normal Day" becomes "Ordinary Day" and
    // keeps its row. Use "" and not a null pointer, since copyOf builds a std::string from it.
    const char* old_name;  // the name the rate was stored under before; "" none
};

// Day base rate: ordinary 100, rest day and special holiday 130, special
// holiday on a rest day 150, regular holiday 200 (260 on a rest day), double
// holiday 300 (390 on a rest day); night shift x1.1; overtime x1.25 on an
// ordinary day, x1.3 on any other. Names are kept letter for letter as
// companies have them stored ("Rest day +  Night Shift", "Double holiday").
constexpr std::array<BuiltinRate, 32> kRatesPH = {{
    {"Ordinary Day", 100, "basic", "OD", "Ordinary Day", "Normal Shift", "Normal Day"},
    {"Ordinary Day + Overtime", 125, "ot", "OD+OT", "Ordinary Day", "Normal Shift", "Normal Day (OT)"},
    {"Ordinary Day + Night Shift", 110, "ns", "OD+NS", "Ordinary Day", "Normal Shift",
     "Normal Day (Night Shift)"},
    {"Ordinary Day + Night Shift + Overtime", 137.5, "ot", "OD+NS+OT", "Ordinary Day", "Normal Shift",
     "Normal Day (Night Shift - OT)"},
    {"Rest Day", 130, "ot", "RD", "Ordinary Day", "Rest Day", "Rest Day"},
    {"Rest Day + Overtime", 169, "ot", "RD+OT", "Ordinary Day", "Rest Day", "Rest Day (OT)"},
    {"Rest Day + Night Shift", 143, "ot", "RD+NS", "Ordinary Day", "Rest Day", "Rest Day (Night Shift)"},
    {"Rest Day + Night Shift + Overtime", 185.9, "ot", "RD+NS+OT", "Ordinary Day", "Rest Day",
     "Rest Day (Night Shift - OT)"},
    {"Special Non-Working Holiday", 130, "holiday", "SH", "Special Non-Working Holiday", "Normal Shift",
     "Special Non-Working Day"},
    {"Special Non-Working Holiday + Overtime", 169, "ot", "SH+OT", "Special Non-Working Holiday",
     "Normal Shift", "Special Non-Working Day (OT)"},
    {"Special Non-Working Holiday + Night Shift", 143, "holiday", "SH+NS", "Special Non-Working Holiday",
     "Normal Shift", "Special Non-Working Day (Night Shift)"},
    {"Special Non-Working Holiday + Night Shift + Overtime", 185.9, "ot", "SH+NS+OT",
     "Special Non-Working Holiday", "Normal Shift", "Special Non-Working Day (Night Shift - OT)"},
    {"Special Non-Working Holiday + Rest Day", 150, "holiday", "SH+RD", "Special Non-Working Holiday",
     "Rest Day", "Special Non-Working Day & Rest Day"},
    {"Special Non-Working Holiday + Rest Day + Overtime", 195, "ot", "SH+RD+OT",
     "Special Non-Working Holiday", "Rest Day", "Special Non-Working Day & Rest Day (OT)"},
    {"Special Non-Working Holiday + Rest Day + Night Shift", 165, "holiday", "SH+RD+NS",
     "Special Non-Working Holiday", "Rest Day", "Special Non-Working Day & Rest Day (Night Shift)"},
    {"Special Non-Working Holiday + Rest Day + Night Shift + Overtime", 214.5, "ot", "SH+RD+NS+OT",
     "Special Non-Working Holiday", "Rest Day", "Special Non-Working Day & Rest Day (Night Shift - OT)"},
    {"Regular Holiday", 200, "holiday", "RH", "Regular Holiday", "Normal Shift", "Regular Holiday"},
    {"Regular Holiday + Overtime", 260, "ot", "RH+OT", "Regular Holiday", "Normal Shift",
     "Regular Holiday (OT)"},
    {"Regular Holiday + Night Shift", 220, "holiday", "RH+NS", "Regular Holiday", "Normal Shift",
     "Regular Holiday (Night Shift)"},
    {"Regular Holiday + Night Shift + Overtime", 286, "ot", "RH+NS+OT", "Regular Holiday", "Normal Shift",
     "Regular Holiday (Night Shift - OT)"},
    {"Regular Holiday + Rest Day", 260, "holiday", "RH+RD", "Regular Holiday", "Rest Day",
     "Regular Holiday & Rest Day"},
    {"Regular Holiday + Rest Day + Overtime", 338, "ot", "RH+RD+OT", "Regular Holiday", "Rest Day",
     "Regular Holiday & Rest Day (OT)"},
    {"Regular Holiday + Rest day +  Night Shift", 286, "holiday", "RH+RD+NS", "Regular Holiday", "Rest Day",
     "Regular Holiday & Rest Day (Night Shift)"},
    {"Regular Holiday + Rest Day + Night Shift + Overtime", 371.8, "ot", "RH+RD+NS+OT", "Regular Holiday",
     "Rest Day", "Regular Holiday & Rest Day (Night Shift - OT)"},
    {"Double holiday", 300, "holiday", "DH", "Double Holiday", "Normal Shift", ""},
    {"Double Holiday + Rest Day", 390, "holiday", "DH+RD", "Double Holiday", "Rest Day", ""},
    {"Double Holiday + Night Shift", 330, "holiday", "DH+NS", "Double Holiday", "Normal Shift", ""},
    {"Double Holiday + Rest Day + Night Shift", 429, "holiday", "DH+RD+NS", "Double Holiday", "Rest Day", ""},
    {"Double Holiday + Overtime", 390, "ot", "DH+OT", "Double Holiday", "Normal Shift", ""},
    {"Double Holiday + Rest Day + Overtime", 507, "ot", "DH+RD+OT", "Double Holiday", "Rest Day", ""},
    {"Double Holiday + Night Shift + Overtime", 429, "ot", "DH+NS+OT", "Double Holiday", "Normal Shift", ""},
    {"Double Holiday + Rest Day + Night Shift + Overtime", 557.7, "ot", "DH+RD+NS+OT", "Double Holiday",
     "Rest Day", ""},
}};

// Normal hour, overtime hour, night hour, day off, public holiday, evening hour.
constexpr std::array<BuiltinRate, 6> kRatesEE = {{
    {"Normtund", 100, "basic", "", "", "", ""},
    {"\u00dcletund", 150, "ot", "", "", "", ""},
    {"\u00d6\u00f6tund", 120, "basic", "", "", "", ""},
    {"Puhkep\u00e4ev", 150, "basic", "", "", "", ""},
    {"Riigip\u00fcha", 200, "holiday", "", "", "", ""},
    {"\u00d5htutund", 110, "basic", "", "", "", ""},
}};

// The size is deduced, so one body serves the tables of 32 and 6 rows. A table declared larger
// than its list of rows would end in null pointers, which must not be assigned to the strings
// below.
template <size_t N>
std::vector<OvertimeRates> copyOf(const std::array<BuiltinRate, N>& table) {
    std::vector<OvertimeRates> out;
    out.reserve(N);
    for (const auto& b : table) {
        // A new record on each pass leaves ID at 0 and Sync at its defaults, so no identity is
        // shared between copies.
        OvertimeRates r;
        r.Name = b.name;
        r.Rate = b.rate;
        r.Type = b.type;
        r.Code = b.code;
        r.GroupName = b.group;
        r.SubGroup = b.sub_group;
        // The table description has no column for this field; it reaches the restore's name
        // comparison only through this in-memory copy.
        r.OldName = b.old_name;
        out.push_back(std::move(r));
    }
    // The order is that of the table, not ascending by rate: 125 precedes 110 in the Philippine
    // set. GetAll does its own sorting.
    return out;
}

}  // namespace

// The comparison is exact, so "ee" and an empty country both give the Philippine set. The restore
// passes an empty string when there is no company record.
std::vector<OvertimeRates> GetDefaultOvertimeRates(std::string_view country) {
    // The two tables differ in type because their sizes differ; copying each into a vector gives
    // both branches one type. Only the chosen table is copied.
    return country == "EE" ? copyOf(kRatesEE) : copyOf(kRatesPH);
}

}  // namespace tolva::services
