// What went up is recorded, not guessed: every synchronised row carries a
// revision from one counter of the company database, kept by triggers on
// every insert, update and soft delete (a change of a document's rows raises
// its document's), the revision marked sent before it goes and the revision
// the service acknowledged. A row is pending while its revision is above the
// acknowledged one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/db/sqlite.h"

namespace tolva::db {
class Database;
}

namespace tolva::services::syncrec {

struct Shape;

// The columns, the counter, the triggers and the index of pending rows, on
// every synchronised table (rows of documents: their triggers); rows of a
// database made before revisions start pending exactly when the upload
// watermark said so. Idempotent: runs at every start.
db::Status EnsureRevisions(db::Conn& c);

// Creates the trigger, or makes it again when its text differs (a column
// declared since).
db::Status Trigger(db::Conn& c, const std::string& name, const std::string& sql);

// The condition of a pending row.
inline constexpr std::string_view kPendingRow = "\"revision\" > \"acked_revision\"";

// The sync's own writes of a row's bookkeeping (no revision is taken).
// The row goes up again: its revision is raised past the acknowledged one.
db::Status RaiseRevision(db::Conn& c, const Shape& s, int64_t id);
// The row was marked sent at `revision`.
db::Status MarkSent(db::Conn& c, const Shape& s, int64_t id, int64_t revision);
// The service holds the row at `revision` (never lowers what it held).
db::Status Acknowledge(db::Conn& c, const Shape& s, int64_t id, int64_t revision);
// The row as it is now is the service's version (a received record stored over it).
db::Status AcknowledgeCurrent(db::Conn& c, const Shape& s, int64_t id);
// A row's revision and the revision the service acknowledged.
struct Revisions {
    int64_t revision = 0, sent = 0, acked = 0;
};
db::Result<Revisions> RevisionsOf(db::Conn& c, const Shape& s, int64_t id);

}  // namespace tolva::services::syncrec
