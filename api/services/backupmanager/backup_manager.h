// Backups of the open company database with the maker's backup service: the
// list of the account's backups, the upload of a snapshot of the live file and
// the restore of a backup in place of the live file.
//
//   GET  /db/backups-list                 the service's items, as they come
//   POST /dbupload                        a consistent snapshot, streamed
//   GET  /db/restore/{filename:[0-9]+}    administrators only
//
// A restore never loses the live database: the backup is downloaded beside
// it, opened with the account's key and checked before the files are swapped,
// and every failure puts the live file and an open handle back as they were.
#pragma once

#include <string_view>

#include "api/http/route_table.h"

namespace tolva::services {

// The registrations of the three routes (the route table's slots).
void RegisterBackupUpload(api::Router& r, const api::RouteContext&);
void RegisterBackupList(api::Router& r, const api::RouteContext&);
void RegisterBackupRestore(api::Router& r, const api::RouteContext&);

void GetBackupList(api::Request& req, api::Response& res);
void Upload(api::Request& req, api::Response& res);
void RestoreSelectedBackup(api::Request& req, api::Response& res);

inline constexpr const char* kRestoreFailed = "Unable to restore database from backup";
inline constexpr const char* kBackupBusy = "Another backup operation is in progress";

// At start, once this process holds the API's port and before any database
// opens: finishes what a restore cut short left in the database folder
// (backups::RecoverDatabaseFolder). It first takes a lock on the folder,
// held until the application ends; when another process holds it, nothing
// is touched. A company whose restored file could not be checked stays
// closed (models::KeepCompanyClosed), and the log and a notification say
// why. `settings_error`: why the settings did not load, when they did not;
// the database key then is not known.
void RecoverUnfinishedRestores(std::string_view settings_error = {});

// The answer to opening a company that recovery left closed, after the reason.
inline constexpr const char* kLeftClosed =
    "The company database was not opened: a restore was interrupted and the restored file could not be "
    "checked";

// Time limits of the requests to the backup service (the current
// application's; tests shorten them). A transfer's whole limit is `total_ms`.
struct BackupTimeouts {
    int connect_ms = 5000;
    int read_ms = 30000;
    int list_total_ms = 60000;
    int transfer_total_ms = 60 * 60 * 1000;
};
void SetBackupTimeouts(const BackupTimeouts& t);
BackupTimeouts GetBackupTimeouts();

}  // namespace tolva::services
