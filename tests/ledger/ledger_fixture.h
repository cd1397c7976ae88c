// A fresh API with a chosen company account whose encrypted database is open
// and migrated (its profile names the Philippines), an administrator and its
// token, for the tests of the chart of accounts, default accounts,
// currencies and countries.
#pragma once

#include <expected>
#include <string>

#include "tests/support/company_fixture.h"

namespace tolva::test {

// The error text of a result, "" when it holds a value.
template <class T>
std::string ErrorOf(const std::expected<T, db::Error>& r) {
    return r ? std::string() : r.error().text;
}

class LedgerTest : public CompanyTest {
  protected:
    void SetUp() override;

    // A request as the administrator (or with the given token).
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "");

    // POST /accounts; the id of the new account (by its code).
    int64_t CreateAccount(const std::string& name, const std::string& code, const std::string& type,
                          int64_t parent = 0);
    // Rows of tables that other services own and that the ledger counts.
    void AddJournalRow(int64_t account_id, const std::string& status, double debit, double credit);
    void AddContact(int64_t receivable_id, int64_t payable_id);
};

}  // namespace tolva::test
