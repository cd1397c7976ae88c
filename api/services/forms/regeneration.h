// The rule every builder of a tax form follows for the period it builds,
// inside the builder's write transaction:
//
//   auto stored = TRY(StoredOfPeriod(c, "name = ? AND year = ?", kFormAlphalist, year));
//   ... assemble the form ...
//   TRY(StoreDraft(c, report, stored));
//
// A confirmed report of the period refuses the run before anything is
// assembled; a draft is replaced in place: the same id, UUID and server id,
// its content written anew (a recorded payment emptied), so that the
// synchronisation sends it as a change of the record it already knows.
// Include from a builder's .cpp (it brings orm.h).
#pragma once

#include <optional>
#include <string_view>

#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/services/forms/report_record.h"

namespace tolva::services {

inline constexpr std::string_view kConfirmedPeriodExists =
    "Confirmed report of selected period already exist";

// The refusal of a run whose period has a confirmed report.
db::Status CheckRegeneration(const std::optional<Report>& stored);

// The stored report of a form's period (the first live row `where` selects),
// checked against the rule: a confirmed one refuses the run.
template <class... A>
db::Result<std::optional<Report>> StoredOfPeriod(db::Conn& c, std::string_view where, const A&... args) {
    auto stored = TRY(db::first<Report>(c, where, args...));
    TRY(CheckRegeneration(stored));
    return stored;
}

// Stores `fresh` (its name, period columns and data_json set) as the draft
// of its period: over the stored draft, or as a new record. The builders'
// common columns are set here.
db::Status StoreDraft(db::Conn& c, Report& fresh, const std::optional<Report>& stored);

}  // namespace tolva::services
