// A fresh API with a chosen company account (an account file of a test
// issuer) whose encrypted database is open and migrated, an administrator and
// a user without rights, and their tokens. The API listens on a fixed free
// port of its own, since /signature/generate asks this API by its address.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/db/database.h"
#include "tests/support/test_api.h"

namespace tolva::test {

inline constexpr const char* kCoreAccount = "core-ph";

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Routes a test adds to the router before the API starts.
    virtual void AddRoutes(api::Router&) {}

    TestApi& api() { return *api_; }
    db::Database& database();
    // Runs one statement on the company database (the test fails on error).
    void Sql(const std::string& sql);
    int64_t SqlInt(const std::string& sql);
    // A stored user; its token for this account.
    int64_t AddUser(const std::string& name, int is_admin, const std::string& rights = "");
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
    int64_t admin_id_ = 0;
    std::string admin_token_;
};

// A loopback port that was free a moment ago.
int FreePort();

}  // namespace tolva::test
