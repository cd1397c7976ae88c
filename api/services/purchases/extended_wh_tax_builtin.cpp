// The built-in Philippine expanded withholding tax codes and the default-data
// step that stores them for a new Philippine company.
#include <string_view>

#include "api/db/database.h"
#include "api/db/orm.h"
#include "api/services/purchases/extended_wh_tax_record.h"

namespace tolva::services {
namespace {

// One row of the table below. It holds views of string literals, which live as long as the
// program, so the whole table can be constexpr; owning strings are made only when a record is
// built from a row. The stored description can be longer than the one here, because describe() may
// add an income condition.
struct BuiltinCode {
    // Goes unchanged into the record's Code. The column is declared varchar(8), a length SQLite
    // does not enforce; the codes below have five characters.
    std::string_view code;
    // In percent, so 10 means 10 of every 100, not a fraction of 1. It is a double because some
    // rows need a half, such as 4.5 for WC290.
    double rate;
    // The base text. Both rows of a P720,000 pair repeat the same text here, while WC515 and WC516
    // spell out their own P3M conditions and get nothing added.
    std::string_view description;
};

// The leading space matters, as the text is appended directly to a description that ends without
// one. It goes to the 10 percent row of a pair.
constexpr std::string_view kUpTo720 = " if gross income for the current year did not exceed P720,000";
// The ending for the 15 percent row of a pair. Without these two endings WC030 and WC031, for
// example, would have identical descriptions.
constexpr std::string_view kAbove720 = " if gross income exceeds P720,000";

// Table order; the second half of a pair names its condition after the first.
constexpr BuiltinCode kCodes[] = {
    {"WC010", 10, "Professional fees (Lawyers, CPA's, Engineers, etc.)"},
    {"WC011", 15, "Professional fees (Lawyers, CPA's, Engineers, etc.)"},
    {"WC020", 10, "Professional entertainers"},
    {"WC021", 15, "Professional entertainers"},
    {"WC030", 10, "Professional athletes"},
    {"WC031", 15, "Professional athletes"},
    {"WC040", 10, "Movie, stage, radio, television and musical directors and producers"},
    {"WC041", 15, "Movie, stage, radio, television and musical directors and producers"},
    {"WC050", 10, "Management and technical consultants"},
    {"WC051", 15, "Management and technical consultants"},
    {"WC060", 10, "Business and bookkeeping agents and agencies"},
    {"WC061", 15, "Business and bookkeeping agents and agencies"},
    {"WC070", 10, "Insurance agents and insurance adjusters"},
    {"WC071", 15, "Insurance agents and insurance adjusters"},
    {"WC080", 10, "Other recipients of talent fees"},
    {"WC081", 15, "Other recipients of talent fees"},
    {"WC100", 5,
     "Rentals of personal property above P10,000 a year, of real property used in business, and of "
     "poles, satellites, transmission facilities and billboards"},
    {"WC110", 5, "Cinematographic film rentals paid to resident owners, lessors and distributors"},
    {"WC120", 2, "Income payments to certain contractors"},
    {"WC139", 10,
     "Commissions and service fees of customs, insurance, stock, immigration and commercial brokers, "
     "agents of professional entertainers and real estate service practitioners"},
    {"WC140", 15,
     "Commissions and service fees of customs, insurance, stock, immigration and commercial brokers, "
     "agents of professional entertainers and real estate service practitioners"},
    {"WC151", 10,
     "Professional fees of medical practitioners paid by hospitals, clinics or health maintenance "
     "organizations"},
    {"WC150", 15,
     "Professional fees of medical practitioners paid by hospitals, clinics or health maintenance "
     "organizations"},
    {"WC640", 1, "Payments of government agencies and local government units to local suppliers of goods"},
    {"WC157", 2, "Payments of government agencies and local government units to local suppliers of services"},
    {"WC158", 1, "Payments of top withholding agents to local suppliers of goods"},
    {"WC160", 2, "Payments of top withholding agents to local suppliers of services"},
    {"WC515", 5,
     "Commissions, rebates, discounts and similar payments to sales representatives and marketing agents "
     "if gross income for the current year did not exceed P3M"},
    {"WC516", 10,
     "Commissions, rebates, discounts and similar payments to sales representatives and marketing agents "
     "if gross income exceeds P3M or the payee is VAT-registered"},
    {"WC535", 1, "Payments of pre-need companies to funeral parlors"},
    {"WC540", 5, "Tolling fees paid to refineries"},
    {"WC610", 1, "Payments to suppliers of agricultural products in excess of P300,000 within the year"},
    {"WC630", 5, "Purchases of minerals, mineral products and quarry resources"},
    {"WC632", 1, "Purchases of gold by the Bangko Sentral ng Pilipinas"},
    {"WC650", 15, "Refunds by MERALCO of meter deposits to customers with active contracts"},
    {"WC651", 15, "Refunds by MERALCO of meter deposits to customers with terminated contracts"},
    {"WC660", 10,
     "Interest on refunded meter deposits paid by MERALCO to residential and general service customers"},
    {"WC661", 10,
     "Interest on refunded meter deposits paid by MERALCO to non-residential customers using over 200 kWh "
     "a month"},
    {"WC662", 10,
     "Interest on refunded meter deposits paid by other distribution utilities to residential and general "
     "service customers"},
    {"WC663", 10,
     "Interest on refunded meter deposits paid by other distribution utilities to non-residential customers "
     "using over 200 kWh a month"},
    {"WC680", 5,
     "Purchases of political parties and candidates for campaign expenditures, and purchases given as "
     "campaign contributions"},
    {"WC690", 1, "Income payments received by real estate investment trusts"},
    {"WC710", 15, "Interest income from other debt instruments"},
    {"WC720", 1, "Payments for locally produced raw sugar"},
    {"WC180", 20, "Interest on foreign loans payable to non-resident foreign corporations"},
    {"WC190", 10, "Interest and other income on foreign currency transactions of offshore banking units"},
    {"WC191", 10,
     "Interest and other income on foreign currency transactions of foreign currency deposit units"},
    {"W1202", 10, "Cash dividends paid by domestic corporations to individuals"},
    {"WC212", 30, "Cash dividends paid by domestic corporations to non-resident foreign corporations"},
    {"WI203", 10, "Property dividends paid by domestic corporations to individuals"},
    {"WC213", 30, "Property dividends paid by domestic corporations to non-resident foreign corporations"},
    {"WC222", 15, "Cash dividends to non-resident foreign corporations under the tax sparing rule"},
    {"WC223", 15, "Property dividends to non-resident foreign corporations under the tax sparing rule"},
    {"WI224", 20, "Cash dividends to non-resident aliens engaged in trade or business"},
    {"WI225", 20, "Property dividends to non-resident aliens engaged in trade or business"},
    {"WI226", 20,
     "Share of a non-resident alien engaged in trade or business in the net income of a partnership, "
     "association, joint account or joint venture"},
    {"WC230", 30, "Other payments to non-resident foreign corporations"},
    {"WI240", 10,
     "Distributive share of individual partners in a taxable partnership, association, joint account, "
     "joint venture or consortium"},
    {"WI250", 20, "Royalties paid to citizens, resident aliens and non-resident aliens engaged in business"},
    {"WC250", 20, "Royalties paid to corporations"},
    {"WI260", 20, "Prizes above P10,000 and other winnings paid to individuals"},
    {"WC280", 15, "Branch profit remittances"},
    {"WC290", 4.5, "Rentals and charter fees paid to non-resident owners of foreign vessels"},
    {"WC300", 7.5, "Rentals and fees paid to non-resident lessors of aircraft, machinery and equipment"},
    {"WI310", 8, "Payments to oil exploration service contractors and subcontractors (individuals)"},
    {"WC310", 8, "Payments to oil exploration service contractors and subcontractors (corporations)"},
    {"WI330", 25, "Payments to non-resident aliens not engaged in trade or business"},
    {"WI340", 25, "Payments to non-resident individual cinematographic film owners, lessors or distributors"},
    {"WC340", 25, "Payments to non-resident corporate cinematographic film owners, lessors or distributors"},
    {"WI341", 25, "Royalties on cinematographic films paid to non-resident aliens engaged in business"},
    {"WI350", 30, "Final tax on interest of tax-free covenant bonds and similar obligations"},
    {"WI380", 10, "Royalties on books, other literary works and musical compositions"},
    {"WI410", 10, "Informer's cash reward paid to individuals"},
    {"WC410", 10, "Informer's cash reward paid to juridical persons"},
    {"WI700", 10, "Dividends of a real estate investment trust paid to individuals"},
    {"WC700", 10, "Dividends of a real estate investment trust paid to corporations"},
};
// describe() picks rows by position, so a row added or removed before index 23 moves the condition
// onto the wrong codes. A changed count stops the build here and calls for a look at those index
// ranges; a mere reordering keeps the count at 76 and passes, so it needs the same look by hand.
static_assert(std::size(kCodes) == 76);

// The professional-fee pairs of the first rows carry the P720,000 condition.
std::string describe(const BuiltinCode& b, size_t index) {
    // An owned copy, since the table's view is constant and cannot be appended to.
    std::string text(b.description);
    // Rows 0 to 15 are the eight pairs WC010 to WC081, and rows 19 to 22 are WC139 with WC140 and
    // WC151 with WC150. Rows 16 to 18 and those from 23 on keep their base text.
    bool conditioned = index < 16 || (index >= 19 && index < 23);
    // The lower-rate row must come first in each pair. That first row has an even index in the
    // first block but an odd one in the second, which starts at 19, so the expected remainder
    // switches from 0 to 1. Index 0 (WC010) and index 19 (WC139) both match and get the up-to
    // text; index 1 (WC011) and index 20 (WC140) do not and get the other.
    if (conditioned) text += (index % 2 == (index < 16 ? 0u : 1u)) ? kUpTo720 : kAbove720;
    return text;
}

}  // namespace

// Builds the list anew on each call, in table order, so a caller can change or move its records
// without affecting the table or a later call.
std::vector<ExtendedWhTax> GetDefaultExtendedWhTaxes() {
    std::vector<ExtendedWhTax> out;
    // The final size is known, so the vector allocates its storage once and moves no records while
    // it grows.
    out.reserve(std::size(kCodes));
    for (size_t i = 0; i < std::size(kCodes); ++i) {
        // A new record for each row; ID and Sync are not set below and keep their defaults.
        ExtendedWhTax e;
        e.Code = std::string(kCodes[i].code);
        e.Rate = kCodes[i].rate;
        // The index is passed along because the row itself does not say whether it belongs to a
        // conditioned pair.
        e.Description = describe(kCodes[i], i);
        out.push_back(std::move(e));
    }
    return out;
}

// Does not look for codes already stored, so it must run just once for a company; a second run
// would try to insert the whole list again. The business type has no influence on what is stored.
db::Status InsertDefaultExtendedWithholdingTaxes(db::Database& database, const std::string& country,
                                                 const std::string&) {
    // The comparison is exact, so "ph" or an empty country also returns success here, before a
    // write is started.
    if (country != "PH") return {};
    // One write covers the whole list, so the inserts succeed or fail together instead of each
    // standing alone.
    return database.write([](db::Conn& c) -> db::Status {
        // The loop keeps the temporary list alive until it ends, so binding to its elements by
        // reference is valid. The first failing insert ends the loop and its error becomes the
        // result of the write.
        for (auto& code : GetDefaultExtendedWhTaxes())
            if (auto s = db::insert(c, code); !s) return s;
        return {};
    });
}

}  // namespace tolva::services
