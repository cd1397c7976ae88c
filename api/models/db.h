// The company database handle and the application's handle `TolvaDB`.
//
// The open company database is one std::shared_ptr<DB> swapped under a lock.
// Whoever works on it takes a copy first and keeps it to the end, so a swap by
// a login or an account handler never pulls the database out from under a
// running request, and the database closes only when its last holder lets go.
//
//   auto h = models::RequestDB(req);          // the request's copy (taken once)
//   if (!h || !h->Database) ...               // no database open
//   h->Database->read([&](db::Conn& c) -> db::Result<...> { ... });
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "api/db/database.h"
#include "api/http/http.h"

namespace tolva::models {

// An account token is used as a file name only when it is 1 to 128 of
// A-Z a-z 0-9 _ -; anything else names no account.
bool IsValidAccountToken(std::string_view token);

struct DB {
    std::shared_ptr<db::Database> Database;  // empty until Init succeeds
    std::string Token;                       // account token of the open database

    // Opens <folder><token>.db (created when missing) with the token plus the
    // installation's suffix as key: the file's handle, re-checked, when it
    // is open already. Does nothing when a database is open.
    db::Status Init(const std::string& token);
    // The same on <folder><file_name> (a database built under another name
    // before it takes its own).
    db::Status Init(const std::string& token, const std::string& file_name);
    // Opens <folder><token>.db only when it exists: work never creates a
    // company database, only an account addition does. A missing one is
    // refused with a text that says so and names no path.
    db::Status OpenExisting(const std::string& token);
    // DATABASE_LOCATION of the base folder's .env when the file loads and the
    // key is set, else the base folder (the current application's); the
    // error of finding that folder as is.
    std::expected<std::string, std::string> GetLocationPath() const;
    std::string getCryptoKey(const std::string& token) const;
    // Closes the database (waiting for calls running on it); idempotent. It
    // is the file's one handle (db::Database::open): every holder of it
    // finds it closed.
    void Close();

  private:
    db::Status Open(const std::string& token, const std::string& file_name, bool create);
};

inline constexpr std::string_view kDatabaseMissing =
    "The company database of this account is missing: add the account again with its token";

// False only when <folder><token>.db does not exist; any other outcome of
// examining the path counts as existing.
bool IsDatabaseExist(const std::string& folder, const std::string& token);

// --- the application's handle TolvaDB -----------------------------------------
// Each application (api/app.h) has one; these act on the current application's.
// A copy of the current handle (may be null).
std::shared_ptr<DB> GetTolvaDB();
// Replaces the handle; the previous one is returned, left open.
std::shared_ptr<DB> SetTolvaDB(std::shared_ptr<DB> db);
// Clears the handle. Its database closes when the last request or run still
// holding it lets go, never under one of them.
void CloseTolvaDB();
// Lets go of `handle` and returns once its database is closed: when every
// other holder has let go, or at the latest after `limit`, when it is closed
// regardless (waiting for calls running on it). For callers that move or
// replace the file next.
void CloseWhenReleased(std::shared_ptr<DB> handle,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));
// How long a restore or an account removal waits for the holders of the
// file's handle (requests in flight) to let it go before it closes the
// handle regardless (30 s); tests shorten it. Returns the previous.
std::chrono::milliseconds HolderWait();
std::chrono::milliseconds SetHolderWait(std::chrono::milliseconds wait);
// Clears the handle and closes its database as CloseWhenReleased does.
void CloseTolvaDBAndWait(std::chrono::milliseconds limit = std::chrono::seconds(30));

// The request's handle: the copy stored in the request context under
// kRequestDBKey (the account middleware stores the one it opened), or else the
// request's application's TolvaDB, stored there (when set) so that the request keeps it to its end.
inline constexpr const char* kRequestDBKey = "tolva-db";
std::shared_ptr<DB> RequestDB(api::Request& req);

}  // namespace tolva::models
