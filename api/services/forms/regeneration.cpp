#include "api/services/forms/regeneration.h"

#include "api/services/serve.h"

namespace tolva::services {

db::Status CheckRegeneration(const std::optional<Report>& stored) {
    if (stored && stored->Status == kReportConfirmed) return crud::Fail(kConfirmedPeriodExists);
    return {};
}

db::Status StoreDraft(db::Conn& c, Report& fresh, const std::optional<Report>& stored) {
    fresh.Status = std::string(kReportDraft);
    fresh.Country = "PH";
    fresh.Submission = "BIR";
    fresh.IsPayroll = 1;
    fresh.IsAccounting = 0;
    fresh.PaymentDate.clear();
    fresh.PaymentRef.clear();
    if (!stored) {
        fresh.ID = 0;
        fresh.Sync = {};
        return db::insert(c, fresh);
    }
    // The record the synchronisation knows, with new content: update keeps
    // its UUID, server id, sync mark and time of addition.
    fresh.ID = stored->ID;
    fresh.Sync = stored->Sync;
    return db::update(c, fresh);
}

}  // namespace tolva::services
