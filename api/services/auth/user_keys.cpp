/*
 * Gives every row of the users table a random token_key and reads it back by id.
 */
#include "api/services/auth/user_keys.h"

#include "api/db/orm.h"
#include "api/db/try.h"

namespace tolva::services {

namespace {

// SQL text, evaluated by SQLite for each row: 16 random bytes written as 32 lowercase hex digits.
constexpr std::string_view kNewKey = "lower(hex(randomblob(16)))";

}  // namespace

db::Status EnsureUserKeys(db::Conn& c) {
    if (!TRY(db::table_exists(c, "users"))) return {};
    bool has = false;
    TRY(db::query_each(c, "PRAGMA table_info(\"users\")", [&](const db::Statement& row) {
        if (row.text(1) == "token_key") has = true;
    }));
    // Must precede the trigger and the update, which use the column. Existing rows start empty and
    // the final UPDATE fills them; filled keys stay, so repeated calls are harmless.
    if (!has) TRY(c.exec("ALTER TABLE \"users\" ADD COLUMN \"token_key\" TEXT NOT NULL DEFAULT ''"));
    TRY(c.exec("CREATE TRIGGER IF NOT EXISTS \"users_token_key\" AFTER INSERT ON \"users\" WHEN "
               "NEW.\"token_key\" = '' BEGIN UPDATE \"users\" SET \"token_key\" = " +
               std::string(kNewKey) + " WHERE \"id\" = NEW.\"id\"; END"));
    TRY(db::exec(c, "UPDATE \"users\" SET \"token_key\" = " + std::string(kNewKey) + " WHERE \"token_key\" = ''"));
    return {};
}

db::Result<std::string> UserKeyOf(db::Conn& c, int64_t id) {
    auto key = TRY(db::query_one<std::string>(c, "SELECT \"token_key\" FROM \"users\" WHERE \"id\" = ?", id));
    return key.value_or(std::string());
}

}  // namespace tolva::services
