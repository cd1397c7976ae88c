// A company database and a scripted synchronisation service in this process,
// with the run's services replaced by recording hooks: the base of the tests
// of the run's algorithm (which requests, which pages, when the watermark is
// stored, the progress shown).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/helpers/nlohmann_json.h"
#include "api/http/router.h"
#include "api/http/server.h"
#include "api/services/sync/hooks.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {

// What a scripted answer does instead of a plain success.
enum class RunFault { None, Error, Malformed, ExtraKey, Http500 };

class RunSyncTest : public CompanyTest {
  protected:
    struct Request {
        std::string target;  // path and query ("/v2/Country/42?page=1")
        nlohmann::json body;
        std::string bearer;
    };
    // One store of a service's watermark, as the run asked for it.
    struct Mark {
        std::string service;
        bool update = false;     // UpdateLocalTimestamp
        int64_t local_time = 0;  // LocalTimestamp
        bool error = false;      // the exchange no longer clean
        std::string progress;    // the "sync" notification's message then
    };

    void SetUp() override;
    void TearDown() override;

    // The synchronised services in their order (from the entity registry).
    static std::vector<std::string> Order();

    // Service script: records the service holds as changed, and the fault of
    // the syncinfo request or of a page (service, page).
    std::map<std::string, int64_t> server_updated;
    std::map<std::string, int64_t> server_mark;
    // The count a service's pages answer with (their recordsTotal; 0 when not set).
    std::map<std::string, int64_t> page_total;
    RunFault syncinfo_fault = RunFault::None;
    std::map<std::pair<std::string, int64_t>, RunFault> page_faults;

    // Local side: pending records per service, services whose read fails,
    // pages whose write reports a failure.
    std::map<std::string, int> local;
    std::set<std::string> read_fails;
    std::set<std::pair<std::string, int64_t>> write_fails;
    // Per service, the local ids each of its reads reports held on a
    // reference to its own service (the n-th read takes the n-th set; later
    // reads hold none). Every read sends ids 1..local[service].
    std::map<std::string, std::vector<std::set<int64_t>>> held_on_self;
    std::map<std::string, size_t> reads;
    // Called by each read with its service.
    std::function<void(const std::string& service)> on_read;

    // What happened.
    std::vector<Request> Requests();
    std::vector<std::string> Targets();
    std::vector<Mark> marks;
    std::vector<int64_t> read_times;                   // LocalTimestamp seen by each read
    std::vector<std::pair<std::string, bool>> writes;  // service/page written, Error set then

    std::mutex mu_;
    std::vector<Request> requests_;
    api::Router router_;
    std::unique_ptr<api::Server> server_;
    std::thread serving_;
    std::string url_;

  private:
    void Answer(api::Request& req, api::Response& res);
    // The recording hooks (function pointers reach the running test through a pointer).
    static db::Result<services::SyncExchange> HookRead(services::SyncInfo& info, services::Sync& sync);
    static void HookMap(std::map<int64_t, int64_t>& m, bool localToServer, services::Sync& sync);
    static db::Result<services::PageOutcome> HookWrite(const nlohmann::json& page, services::Sync& sync,
                                                       services::SyncExchange& ex);
};

}  // namespace tolva::test
