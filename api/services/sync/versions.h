// The versions of rows that went up in a request whose answer never came (a
// time-out, a cut connection, a program killed while it waited): the service
// may still apply such a request later, after a newer version of the row went
// up and was acknowledged. The protocol carries no revision, so the version
// itself is what is recorded: the record as it went up (compared by what it
// says, see VersionOf), the row and the revision it went up at. Each entry
// lives from the commit that marks the row sent until the service's answer to
// its request is read, whatever the answer says (the service is then done
// with the request), until an exchange shows that the service can no longer
// apply it (see DropLongHeld), or until newer entries of its row push it
// out. When its version
// comes back while the row holds a newer acknowledged one, it is this
// machine's own older version applied late: the row keeps the newer one and
// sends it again, so that every machine ends with the newest edit, and the
// entry is spent (a request is applied once). Internal to the sync folder.
//
// The entry of a request the service applied but whose answer was lost stays
// (among the newest of its row): another machine that later gives the row
// exactly that older content is taken for the late request, and the newer
// version goes up again. Without a revision on the wire the two cannot be
// told apart; spending the entry bounds it to once per request, so that two
// machines that each hold what the other's entries say stop sending their
// copies in turns.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "api/db/sqlite.h"

namespace tolva::services::syncrec {

struct Shape;

// The table of sent versions (idempotent).
db::Status EnsureSentVersions(db::Conn& c);

// What a record says, without what travels beside it (its ids, marks, edit
// and creation times, deletion flag): the same for a version as sent and as
// the service gives it back. Empty when the record is no object.
std::string VersionOf(const nlohmann::json& record);
std::string VersionOf(std::string_view record_json);

// Records that row `id` of `s` goes up at `revision` as `record` (the JSON
// object sent), and when: the entry's number (entries are numbered upwards). The text
// is kept as sent and made a version only when a received record is compared
// with it: nearly every entry is answered, and goes, without that.
db::Result<int64_t> RecordSent(db::Conn& c, const Shape& s, int64_t id, int64_t revision,
                               std::string_view record);
// Each row of `s` keeps its newest entries only (a request lost for good
// never answers); once per upload, after its entries are recorded (from
// number `first` on). An entry of an earlier upload still unanswered keeps
// what its record says only, digested: the records of one upload at most are
// kept whole.
db::Status PruneSent(db::Conn& c, const Shape& s, int64_t first);
// The request that carried entries first..last was answered: their outcome
// is known.
db::Status ResolveSent(db::Conn& c, int64_t first, int64_t last);
// An exchange of `s` that started after every request of its entries made
// before `made_before` could still be held by the service, and read every
// change after the table's mark, showed what became of them: a late version
// came back then or before, or never will. They are spent.
db::Status DropLongHeld(db::Conn& c, const Shape& s, int64_t made_before);

// The entry by which `received` is a version row `id` went up with at a
// revision below `acked` (the revision the service acknowledged since) in a
// request whose answer never came: its number, 0 when there is none (the
// oldest of several). Other entries of the same version stay: each stands
// for a request of its own that the service may still apply.
db::Result<int64_t> LateOwnVersion(db::Conn& c, const Shape& s, int64_t id, int64_t acked,
                                   const nlohmann::json& received);
// The late request of entry `entry` was recognised and the newer version goes
// up again: the entry is spent. A request is applied once at most, so its
// entry never stands for another return of the same version (another
// machine's copy of it, which would otherwise send the newer one again
// each time it came).
db::Status SpendSent(db::Conn& c, int64_t entry);

// The records the service holds as deleted, as their deletions came down
// (this machine's own among them): a received record that links to one
// knows its link's target is never coming. One row per deleted record.
db::Status EnsureGone(db::Conn& c);
db::Status RecordGone(db::Conn& c, std::string_view service, int64_t server_id);
db::Result<bool> IsGone(db::Conn& c, std::string_view service, int64_t server_id);

// Received records that waited for what they name in a run (a payroll line
// for its run's confirmation), by the run that first let them wait: a later
// run that finds the line still ahead of a run it has just brought up to date
// knows the line is older than that run's version. One row per record.
db::Status EnsureWaiting(db::Conn& c);
db::Status NoteWaiting(db::Conn& c, std::string_view service, int64_t server_id, std::string_view run);
// Whether the record waited in a run other than `run` (an earlier one).
db::Result<bool> WaitedBefore(db::Conn& c, std::string_view service, int64_t server_id, std::string_view run);
db::Status ForgetWaiting(db::Conn& c, std::string_view service, int64_t server_id);

}  // namespace tolva::services::syncrec
