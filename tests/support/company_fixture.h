// A fresh API with a company account (an account file of a test issuer) whose
// encrypted database is open and has its services installed, and helpers on
// that database: the base of the suites that drive the services.
//
//     class LedgerTest : public CompanyTest {
//         void SetUp() override {
//             OpenCompany({.account = "ledger-a", .name = "Ledger Test"});
//             if (HasFatalFailure()) return;
//             admin_id_ = AddUser("admin", 1);
//             admin_token_ = TokenFor(admin_id_, "admin");
//         }
//     };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/db/database.h"
#include "api/helpers/nlohmann_json.h"
#include "tests/support/test_api.h"

namespace tolva::test {

class CompanyTest : public ::testing::Test {
  protected:
    struct Company {
        std::string account;  // the account's token and database name
        std::string name;     // the company name on its certificate
        std::string country = "PH";
        // Edits settings.json before the API starts.
        std::function<void(nlohmann::json&)> settings;
    };

    // Starts the API (after AddRoutes), writes the account file, opens and
    // installs the company database and makes it the current one.
    void OpenCompany(const Company& company);
    // Stops the API, closes the database and restores the real clock.
    void TearDown() override;
    // Routes a test adds to the router before the API starts.
    virtual void AddRoutes(api::Router&) {}

    TestApi& api() { return *api_; }
    db::Database& database();
    // Runs one statement on the company database (the test fails on error).
    void Sql(const std::string& sql);
    int64_t SqlInt(const std::string& sql);
    // A stored user with its roles; a token of it for this account.
    int64_t AddUser(const std::string& name, int is_admin, const std::string& rights = "",
                    const std::vector<std::string>& roles = {});
    std::string TokenFor(int64_t user_id, const std::string& name);

    // Requests as the administrator.
    Answer Get(const std::string& path) { return api().get(path, admin_token_); }
    Answer Post(const std::string& path, const nlohmann::json& body) {
        return api().post(path, body.dump(), admin_token_);
    }
    Answer Put(const std::string& path, const nlohmann::json& body) {
        return api().put(path, body.dump(), admin_token_);
    }
    Answer Del(const std::string& path) { return api().del(path, admin_token_); }

    std::unique_ptr<TestApi> api_;
    std::string account_;
    int64_t admin_id_ = 0;
    std::string admin_token_;
};

}  // namespace tolva::test
