// A confirmed payroll run holds exactly the lines of its confirmation, on
// every machine: the lines travel with the figures they paid (deriving them
// again elsewhere would compute them from other year totals, other runs of
// the month and other tables), each naming the confirmation that stored them
// (Payroll::Confirmation). A run confirmed on two machines before either
// ran ends as the version the service holds last, with that confirmation's
// lines alone; a draft or deleted run holds none. What a machine removes for
// that rule is no change of its own (Derive): every machine removes the
// same from the same rows.
//
//   TRY(Derive(c, [&] { return DropStrayLinesOfRuns(c, run_ids); }));
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "api/db/sqlite.h"

namespace tolva::services {

// After a write or a received page of runs: the lines of runs `runs` (local
// ids) that are not of the run's confirmation, or whose run is a draft or
// deleted, go for good; so do lines that name no run. Call under Derive.
db::Status DropStrayLinesOfRuns(db::Conn& c, std::span<const int64_t> runs);

// After a received page of lines: those of `lines` (local ids) that their
// run, as it stands here, does not hold go for good. Call under Derive.
db::Status DropStrayLines(db::Conn& c, std::span<const int64_t> lines);

// The `confirmed` flag of a row a run takes (a time record, an absence, an
// employee deduction, a de minimis benefit) says whether the run holding it
// is confirmed: confirming and unconfirming write it with the run (the claim
// goes up with the values paid), and every machine sets it again from the
// run as it stands there, so that a row whose run ended a draft or deleted
// (which frees it) is not left confirmed. After a received page of such rows
// (local ids):
db::Status FlagTakenTimeRecords(db::Conn& c, std::span<const int64_t> rows);
db::Status FlagTakenAbsences(db::Conn& c, std::span<const int64_t> rows);
db::Status FlagTakenDeductions(db::Conn& c, std::span<const int64_t> rows);
db::Status FlagTakenDeminimis(db::Conn& c, std::span<const int64_t> rows);

// A run's claim on the rows it takes is their link to it (payroll_id), which
// the routes never change while a run holds the row: a version of such a row
// without the link to the run confirmed here was made where the claim was not
// known yet. A confirmed run keeps what it paid on every machine, so the
// synchronisation settles such a version by the claim (sync/hooks_write.cpp),
// once the runs here are as the service holds them.
// The service whose records are the runs.
inline constexpr std::string_view kRunsService = "Payroll";
// Whether rows of `table` are taken by runs (their claim: payroll_id).
bool TakenByRuns(std::string_view table);
// Whether run `run` (a local id; 0 for none) is live and confirmed here.
db::Result<bool> RunStandsConfirmed(db::Conn& c, int64_t run);

// A line's change goes up only after the run's version that made it did (its
// confirmation, or the unconfirmation that took it back): the service then
// never holds a line, or the deletion of a line, ahead of its run's version.
// The condition, on time_activity_summarizeds, of a line that waits.
inline constexpr std::string_view kLineWaitsForItsRun =
    "EXISTS (SELECT 1 FROM payrolls p WHERE p.id = time_activity_summarizeds.payroll_id AND p.revision > "
    "p.acked_revision)";
// The service whose records are the runs' lines.
inline constexpr std::string_view kLinesService = "TimeActivitySummarized";
// Whether a received live line of run `run` (a local id) with confirmation
// `confirmation` names a confirmation that the run, live here, does not
// hold: the run here may be behind (the line then waits for it), or the
// line stale.
db::Result<bool> LineAheadOfRun(db::Conn& c, int64_t run, std::string_view confirmation);

// After a received page of runs: DropStrayLinesOfRuns, the flags of the rows
// the runs hold and of the rows their deletions freed, and the time records
// and absences made from attendance entries that the deletions freed and no
// entry founds any more (attendance_records.h).
db::Status DeriveFromRuns(db::Conn& c, std::span<const int64_t> runs);

}  // namespace tolva::services
