// The loopback stand-in of the maker's online services. Each service lives in
// a file of its own and registers its routes on the shared server.
#pragma once

#include <ctime>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace tolva::standin {

struct Context {
    std::string data_dir;       // per-account data kept by the services
    std::string settings_file;  // the installation settings the program reads too
    std::string listen;         // host:port the stand-in serves
    std::string assets_dir;     // shipped defaults: <folder of the executable>/assets/standin/
    bool control = false;       // --control: the tests' knobs under /control/ are served
    std::mutex mu;              // guards the data files
};

// Account files (GET /accounts/<token>.pem), GET /info/<token>, and the online
// authentication (POST /api/authenticate, POST /authentication).
void RegisterAccounts(httplib::Server& srv, Context& ctx);
// POST /v2/syncinfo/0 and POST /v2/<Service>/<mark>: records of each account
// in <data>/sync/; with `control`, the /control/ routes of the tests.
void RegisterSync(httplib::Server& srv, Context& ctx);
// /versioninfo.json, container archives and executables. An error when the
// shipped container files are missing.
std::expected<void, std::string> RegisterRepository(httplib::Server& srv, Context& ctx);
// The backup service: per-account storage under <data>/backups/<account>/
// (POST /uploads, GET /backup-list, POST /download/<name>), and with
// --control the knobs of its downloads under /control/backup/.
void RegisterBackups(httplib::Server& srv, Context& ctx);

// What the services share (common.cpp).
// A time as the maker's services write it: "YYYY-MM-DD HH:MM:SS", local time.
std::string ServerTime(std::time_t t);
// An account name the program would accept (the name of its files too).
bool IsAccountName(std::string_view name);

}  // namespace tolva::standin
