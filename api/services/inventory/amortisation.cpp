// The amortisation proposal of the fixed-asset register: for a date range,
// each asset's amortisation and residual value and the journal lines that
// would book them. It only computes; nothing is stored or posted.
#include <unordered_map>
#include <utility>

#include "api/helpers/cents.h"
#include "api/helpers/dates.h"
#include "api/services/crud.h"
#include "api/services/inventory/fixed_assets.h"
#include "api/services/inventory/fixed_assets_internal.h"
#include "api/services/ledger/journal_entry_record.h"

namespace tolva::services {

// One amortised asset.
struct Amortization {
    FixedAssets Asset;  // with its unit and its three accounts
    double Amount = 0;
    double ResidualValue = 0;
};

struct AmortizationCalculation {
    std::vector<Amortization> Amortizations;
    std::vector<JournalEntryAccounts> JournalEntries;  // one line per account
};

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Amortization> {
    using A = tolva::services::Amortization;
    static constexpr auto fields =
        std::tuple{field("item", &A::Asset).json_only(), field("amortization", &A::Amount),
                   field("residual_value", &A::ResidualValue)};
};

template <>
struct tolva::db::Table<tolva::services::AmortizationCalculation> {
    using C = tolva::services::AmortizationCalculation;
    static constexpr auto fields = std::tuple{field("amortizations", &C::Amortizations).json_only(),
                                              field("journal_entries", &C::JournalEntries).json_only()};
};

namespace tolva::services::fixed_assets_detail {
namespace {

// The proposed lines by account id, in the order they were made, summed in
// exact cents.
class Lines {
  public:
    // Adds `amount` to the account's line; a line is made only for an
    // amount above 0.
    void add(int64_t account_id, const Accounts& account, helpers::Cents amount, bool debit) {
        auto it = at_.find(account_id);
        if (it == at_.end()) {
            if (!amount.positive()) return;
            JournalEntryAccounts line;
            line.AccountID = account_id;
            line.Name = account.Name;
            line.Code = account.Code;
            it = at_.emplace(account_id, lines_.size()).first;
            lines_.push_back(std::move(line));
            sums_.emplace_back();
        }
        (debit ? sums_[it->second].first : sums_[it->second].second) += amount;
    }

    std::vector<JournalEntryAccounts> take() {
        for (size_t i = 0; i < lines_.size(); ++i) {
            lines_[i].Debit = sums_[i].first.value();
            lines_[i].Credit = sums_[i].second.value();
        }
        return std::move(lines_);
    }

  private:
    std::vector<JournalEntryAccounts> lines_;
    std::vector<std::pair<helpers::Cents, helpers::Cents>> sums_;  // debit, credit
    std::unordered_map<int64_t, size_t> at_;
};

// Month boundaries crossed from `from` to `to`; -1 when `to` comes first and
// 0 when `from` is no date.
int64_t monthsBetween(const std::string& from, const std::string& to) {
    auto n = helpers::GetMonthBetween(from, to);
    return n ? *n : 0;
}

// A range bound: the default when absent or empty, else checked.
db::Result<std::string> rangeDate(const api::Request& req, std::string_view key, std::string fallback) {
    std::string v = req.query_value(key);
    if (v.empty()) return fallback;
    return helpers::GetISO8601Date(v);
}

// The register's route of its own; the proposal asks no right beyond the
// route's.
struct Register {
    static constexpr std::string_view path = "/fixedassets";
};

db::Result<AmortizationCalculation> propose(db::Conn& c, const std::string& start, const std::string& end) {
    auto assets = TRY(db::select<FixedAssets>(c, "ORDER BY id"));
    TRY(AttachReferences(c, assets, true));
    AmortizationCalculation out;
    Lines lines;
    for (auto& a : assets) {
        if (a.Amortization == 0) continue;
        const int64_t before = std::max<int64_t>(0, monthsBetween(a.StartingDate, start));
        const int64_t through = monthsBetween(a.StartingDate, end);
        // A whole number of months of a monthly amount in cents: exact.
        const helpers::Cents monthly = helpers::Cents::Of(MonthlyAmortization(a));
        // The month the asset starts in counts whole.
        const helpers::Cents amount = monthly * (through - before + 1);
        const helpers::Cents residual = helpers::Cents::Of(a.StartingPrice) - monthly * before - amount;
        lines.add(a.ExpenseAccountID, a.ExpenseAccount, amount, true);
        lines.add(a.AmortizationAccountID, a.AmortizationAccount, amount, false);
        out.Amortizations.push_back(Amortization{std::move(a), amount.value(), residual.value()});
    }
    out.JournalEntries = lines.take();
    return out;
}

}  // namespace

void GetAmortization(api::Request& req, api::Response& w) {
    crud::Run<Register>(
        req, w, crud::Action::List, [](crud::Call& call) -> db::Result<AmortizationCalculation> {
            auto start = TRY(rangeDate(call.req, "date_start", helpers::GetFirstDayOfCurrentMonth()));
            auto end = TRY(rangeDate(call.req, "date_end", helpers::GetCurrentDate()));
            return propose(call.c, start, end);
        });
}

}  // namespace tolva::services::fixed_assets_detail
