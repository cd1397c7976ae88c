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

// At start, before any database opens: puts back a live database that a
// restore cut short left as its ".bak" and removes the temporary copies that
// restores and uploads left in the database folder.
void RecoverUnfinishedRestores();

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
