/*
 * Serves a scripted synchronisation service on a local port and puts recording hooks in place of
 * the run's own reads, writes and watermark store. A request goes to Answer, which records it and
 * then replies from the script; the hooks are called by the run, find the current test through a
 * global pointer and note what they were asked to do. SetUp has to start the service before it
 * opens the company, whose settings need the port. The request list is filled on the server's side
 * and read by the test, so both take mu_.
 */
#include "tests/sync/run_fixture.h"

#include <algorithm>

#include "api/helpers/clock.h"
#include "api/helpers/notifications.h"
#include "api/services/entity_registry.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/hooks.h"

namespace tolva::test {
namespace {

// The hooks are plain function pointers and cannot carry the test with them. They dereference this
// unchecked, so TearDown removes the hooks before it clears the pointer.
RunSyncTest* g_run_sync = nullptr;

// nullptr means that the normal answer is built, which holds for None and for Http500, whose body
// stays a success.
const char* RunFaultBody(RunFault f) {
    switch (f) {
        case RunFault::Error:
            return R"({"status":"ERROR","errorReason":"refused","result":null})";
        case RunFault::Malformed:
            return R"({"status":"SUCC)";
        case RunFault::ExtraKey:
            return R"({"status":"SUCCESS","result":[],"message":"extra"})";
        default:
            return nullptr;
    }
}

}  // namespace

std::vector<std::string> RunSyncTest::Order() {
    std::vector<const services::EntityLine*> lines;
    for (const auto& l : services::Entities())
        if (l.sync > 0) lines.push_back(&l);
    std::sort(lines.begin(), lines.end(), [](auto* a, auto* b) { return a->sync < b->sync; });
    std::vector<std::string> out;
    for (auto* l : lines) out.emplace_back(l->type);
    return out;
}

void RunSyncTest::SetUp() {
    router_.any("/v2/{service}/{mark}", [this](api::Request& req, api::Response& res) { Answer(req, res); });
    server_ = std::make_unique<api::Server>(router_);
    auto port = server_->bind("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error();
    serving_ = std::thread([this] { server_->serve(); });
    url_ = "http://127.0.0.1:" + std::to_string(*port);

    OpenCompany({.account = "run-books", .name = "Run Books", .settings = [this](nlohmann::json& s) {
                     s["sync_url"] = url_;
                     s["sync_dev_url"] = url_;
                 }});
    // A fatal failure inside OpenCompany leaves just that function, so SetUp has to check for it
    // itself.
    if (HasFatalFailure()) return;
    g_run_sync = this;
    // Static because the seam hands out its address on each lookup, after SetUp has returned.
    static const services::SyncHooks hooks{&HookRead, &HookMap, &HookWrite};
    services::SetSyncSeamsForTests(
        {.order = Order(),
         .initial = {},
         .hooks = [](std::string_view) { return &hooks; },
         .store_mark =
             [this](std::string_view service, services::Sync&, const services::SyncExchange& ex) {
                 auto all = helpers::NotificationsSnapshot();
                 auto it = all.find("sync");
                 marks.push_back({std::string(service), ex.UpdateLocalTimestamp, ex.LocalTimestamp, !ex.Clean,
                                  it == all.end() ? "" : it->second.Message});
             }});
}

void RunSyncTest::TearDown() {
    services::SetSyncSeamsForTests({});
    g_run_sync = nullptr;
    CompanyTest::TearDown();
    // Both checks cover a SetUp that stopped early. The thread must be joined, as destroying a
    // joinable std::thread terminates the process.
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
}

std::vector<RunSyncTest::Request> RunSyncTest::Requests() {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<std::string> RunSyncTest::Targets() {
    std::vector<std::string> out;
    for (const auto& r : Requests()) out.push_back(r.target);
    return out;
}

void RunSyncTest::Answer(api::Request& req, api::Response& res) {
    const std::string service = req.var("service");
    const int64_t page = req.has_query("page") ? std::stoll(req.query_value("page")) : 0;
    std::string target = req.path + (req.has_query("page") ? "?page=" + req.query_value("page") : "");
    std::string bearer = req.header("Authorization");
    if (bearer.starts_with("Bearer ")) bearer.erase(0, 7);
    RunFault fault;
    // With exceptions off, a broken body becomes a discarded value, which is no object and so
    // yields no entries.
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    nlohmann::json entries = nlohmann::json::array();
    {
        std::lock_guard lock(mu_);
        // Recorded before the fault is looked up, so a refused request counts like the others.
        requests_.push_back({target, body, bearer});
        if (service == "syncinfo") {
            fault = syncinfo_fault;
            if (body.is_object() && body["syncinfo"].is_array())
                for (const auto& e : body["syncinfo"]) {
                    const std::string name = e.value("service", "");
                    entries.push_back(
                        {{"service", name},
                         {"timestamp", server_mark.contains(name) ? server_mark[name] : 0},
                         {"records_updated", server_updated.contains(name) ? server_updated[name] : 0}});
                }
        } else {
            auto it = page_faults.find({service, page});
            fault = it == page_faults.end() ? RunFault::None : it->second;
        }
    }
    res.content_type = "application/json";
    if (const char* text = RunFaultBody(fault)) {
        res.body = text;
        return;
    }
    if (fault == RunFault::Http500) res.status = 500;
    // A page has no entries, so its total is 0 unless page_total names the service.
    int64_t total = static_cast<int64_t>(entries.size());
    {
        std::lock_guard lock(mu_);
        if (auto it = page_total.find(service); it != page_total.end()) total = it->second;
    }
    nlohmann::json answer = {{"status", "SUCCESS"},    {"timestamp", "2026-01-01 00:00:00"},
                             {"unixtime", 1767225600}, {"result", entries},
                             {"recordsTotal", total},  {"recordsInResult", entries.size()}};
    res.body = answer.dump();
}

db::Result<services::SyncExchange> RunSyncTest::HookRead(services::SyncInfo& info, services::Sync&) {
    auto* t = g_run_sync;
    if (t->on_read) t->on_read(info.Service);
    services::SyncExchange ex;
    ex.Service = info.Service;
    // With the clock at 1'800'000'000 this is 1'799'999'999. on_read comes first, so a callback
    // that moves the clock affects it.
    ex.LocalTimestamp = helpers::UnixNow() - 1;
    t->read_times.push_back(ex.LocalTimestamp);
    const int n = t->local.contains(info.Service) ? t->local[info.Service] : 0;
    nlohmann::json records = nlohmann::json::array();
    for (int i = 1; i <= n; ++i) {
        records.push_back({{"id", 0}, {"local_id", i}});
        ex.SentRows[i] = {};
    }
    // Counts from 0: the first read takes the first set, and a read past the last one leaves
    // HeldOnSelf empty.
    const size_t read = t->reads[info.Service]++;
    if (auto it = t->held_on_self.find(info.Service); it != t->held_on_self.end() && read < it->second.size())
        ex.HeldOnSelf = it->second[read];
    info.Records = records.dump();
    info.RecordsCount = n;
    // A read that fails half-way: what it found must not go up.
    if (t->read_fails.contains(info.Service)) return std::unexpected(db::Error("read failed"));
    return ex;
}

void RunSyncTest::HookMap(std::map<int64_t, int64_t>&, bool, services::Sync&) {}

// Notes the flag as it is before this page's own outcome, so a partial write shows from the next
// page on. The page's content is not looked at.
db::Result<services::PageOutcome> RunSyncTest::HookWrite(const nlohmann::json&, services::Sync& sync,
                                                         services::SyncExchange& ex) {
    auto* t = g_run_sync;
    t->writes.emplace_back(ex.Service + "/" + std::to_string(sync.Page), !ex.Clean);
    return t->write_fails.contains({ex.Service, sync.Page}) ? services::PageOutcome::Partial
                                                            : services::PageOutcome::Whole;
}

}  // namespace tolva::test
