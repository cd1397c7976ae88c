// A fresh API with a chosen company account whose encrypted database is open
// and migrated (its profile names the Philippines), an administrator and its
// token, for the tests of the chart of accounts, default accounts,
// currencies and countries.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/db/database.h"
#include "tests/support/test_api.h"

namespace tolva::test {

// The error of a result, "" when it holds a value.
template <class T>
std::string ErrorOf(const std::expected<T, std::string>& r) {
    return r ? std::string() : r.error();
}

class LedgerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    TestApi& api() { return *api_; }
    db::Database& database();
    // Runs one statement on the company database (the test fails on error).
    void Sql(const std::string& sql);
    int64_t SqlInt(const std::string& sql);
    // A stored user and a token of it for this account.
    int64_t AddUser(const std::string& name, int is_admin, const std::string& rights = "");
    std::string TokenFor(int64_t user_id, const std::string& name);

    // Requests as the administrator (or with the given token).
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "");
    Answer Get(const std::string& path) { return Call("GET", path); }
    Answer Post(const std::string& path, const nlohmann::json& body) {
        return Call("POST", path, body.dump());
    }
    Answer Put(const std::string& path, const nlohmann::json& body) { return Call("PUT", path, body.dump()); }
    Answer Del(const std::string& path) { return Call("DELETE", path); }

    // POST /accounts; the id of the new account (by its code).
    int64_t CreateAccount(const std::string& name, const std::string& code, const std::string& type,
                          int64_t parent = 0);
    // Rows of tables that other services own and that the ledger counts.
    void AddJournalRow(int64_t account_id, const std::string& status, double debit, double credit);
    void AddContact(int64_t receivable_id, int64_t payable_id);

    std::unique_ptr<TestApi> api_;
    std::string admin_token_;
};

}  // namespace tolva::test
