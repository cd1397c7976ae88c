// A fresh API in a temporary base folder, wired to the stand-in of the online
// services (a child process with its own accounts file), with helpers to
// open a company account, log in and make users.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {


class LoginTest : public ::testing::Test {
  protected:
    // Accounts of the stand-in's data file. Members, not names of the
    // namespace: the account suites of this program name other accounts alike.
    static constexpr const char* kPhToken = "login-ph";  // PH, PIN "Ab12cd"
    static constexpr const char* kEeToken = "login-ee";  // EE, no PIN
    static constexpr const char* kOnlineUser = "owner@books.test";
    static constexpr const char* kOnlinePassword = "online-secret";
    static constexpr const char* kPhPin = "Ab12cd";

    void SetUp() override;
    void TearDown() override;
    // Routes a test adds to the router before the API starts.
    virtual void AddRoutes(api::Router&) {}

    TestApi& api() { return *api_; }
    // Adds the account through /certificate/update and chooses it.
    void OpenAccount(const std::string& token);
    Answer Login(const std::string& user, const std::string& password);
    // The token of a successful login (the test fails otherwise).
    std::string TokenOf(const std::string& user, const std::string& password);
    // The online user's first login: the local administrator's token.
    std::string AdminToken();
    // POST /users by the admin with the password PasswordOf(name); the new
    // user's id (the test fails otherwise).
    int64_t MakeUser(const std::string& admin_token, const std::string& name, const std::string& rights,
                     const std::vector<std::string>& roles, int is_admin = 0);
    // Ends the online services: a login that still works made no online call.
    void StopStandin() { standin_->stop(); }

    std::string root_;
    std::unique_ptr<StandIn> standin_;
    std::unique_ptr<TestApi> api_;
};

inline std::string PasswordOf(const std::string& name) {
    return name + "-pass1";
}

// The claims of a token, without checking it.
nlohmann::json DecodeClaims(const std::string& token);
// A token signed with the installation's key over the given claims.
std::string Sign(const nlohmann::json& claims);

}  // namespace tolva::test
