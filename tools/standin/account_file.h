// The accounts of the stand-in's account service and their online users:
// <data>/accounts.json, a copy of the shipped default when missing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/standin/standin.h"

namespace tolva::standin {

struct OnlineUser {
    std::string email;
    std::string password_hash;  // bcrypt
};

struct Account {
    std::string token, name, country, email, business_type, pin;
    std::vector<OnlineUser> users;
};

// The account of `token`, read afresh from the data file; nothing when there
// is none, and then `error` is set when the file could not be read.
std::optional<Account> FindAccount(Context& ctx, const std::string& token, std::string& error);
// Whether one of the account's online users has this e-mail and password.
bool UserMatches(const Account& a, const std::string& email, const std::string& password);

}  // namespace tolva::standin
