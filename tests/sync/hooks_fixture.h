// A company database open in a fresh API and a run state on it, for driving
// the synchronisation hooks directly: what goes up, what a received page
// leaves in the tables.
#pragma once

#include <cstdint>
#include <string>

#include "api/helpers/nlohmann_json.h"
#include "api/services/sync/hooks.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {

class HooksTest : public CompanyTest {
  protected:
    static constexpr int64_t kNow = 1'750'000'000;

    void SetUp() override;
    // A run state on the open database, and a fresh exchange (ex_) whose
    // watermark candidate is taken now - 1.
    services::Sync NewSync();
    // GetSyncData of the service: the records that go up; ex_ becomes the
    // exchange the read started.
    nlohmann::json Up(const std::string& service, services::Sync& sync);
    // A received page rewritten by parseServerResult, then WriteSyncData, in
    // the exchange ex_ (left unclean, as the run leaves it, when the page is
    // not stored whole); whether it was. The upload of ex_ is acknowledged
    // first, as the service's answer to it does.
    bool Down(const std::string& service, services::Sync& sync, const nlohmann::json& page);
    // Every row of every synchronised table as the service holds it (the
    // rows went up before).
    void AcknowledgeAll();

    services::SyncExchange ex_;
    // One row as JSON (column names as keys), by a condition.
    nlohmann::json Row(const std::string& table, const std::string& where);
    void SetNow(int64_t unix_seconds);
};

}  // namespace tolva::test
