/*
 * Collects the lines of one journal entry in lines_, where post finds its line through the index
 * at_ and money scans the lines themselves, so money can join a line that post opened, while a
 * line that money appends stays unknown to post.
 */
#include "api/services/sales/document_postings.h"

#include "api/services/ledger/accounts.h"

namespace tolva::services {

db::Status SalesEntryLines::post(db::Conn& c, int64_t account_id, bool sale, double debit, double credit) {
    std::string key = std::to_string(account_id);
    // Account 12 gives the keys "12D" and "12K" here, so its sales and returns stay apart;
    // otherwise both use "12".
    if (by_side_) key += sale ? "D" : "K";
    auto it = at_.find(key);
    if (it == at_.end()) {
        auto account = TRY(GetAccountByID(c, account_id));
        JournalEntryAccounts line;
        line.AccountID = account.ID;
        line.Code = account.Code;
        line.Name = account.Name;
        // at_ holds positions, not pointers, because lines_ may reallocate; the size is taken
        // before push_back, so it is the new line's index.
        it = at_.emplace(std::move(key), lines_.size()).first;
        lines_.push_back(std::move(line));
    }
    auto& line = lines_[it->second];
    line.Debit = helpers::AddCents(line.Debit, debit);
    line.Credit = helpers::AddCents(line.Credit, credit);
    return {};
}

void SalesEntryLines::money(const Accounts& account, double debit, double credit) {
    bool added = false;
    for (auto& line : lines_) {
        if (line.AccountID != account.ID) continue;
        if ((debit > 0 && line.Debit > 0) || (credit > 0 && line.Credit > 0)) {
            line.Debit = helpers::AddCents(line.Debit, debit);
            line.Credit = helpers::AddCents(line.Credit, credit);
            added = true;
        }
    }
    if (added) return;
    JournalEntryAccounts line;
    line.AccountID = account.ID;
    line.Code = account.Code;
    line.Name = account.Name;
    line.Debit = debit;
    line.Credit = credit;
    lines_.push_back(std::move(line));
}

}  // namespace tolva::services
