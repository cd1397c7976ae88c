// A synchronisation run: the synchronisation information of the services,
// then each service's exchange (exchange.cpp), with its progress shown.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "api/app.h"
#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/notifications.h"
#include "api/helpers/uuid.h"
#include "api/models/db.h"
#include "api/services/sync/derived.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/kill_points.h"
#include "api/services/sync/protocol.h"
#include "api/services/sync/scheduler.h"

namespace tolva::services {
namespace {

using namespace sync_detail;

constexpr std::string_view kNoInfo = "Initial sync could not be performed";
constexpr std::string_view kNoDatabase = "No company database is open";
// The notification of a run that failed for some services.
constexpr std::string_view kFailedNotice = "sync_failed";

struct Body {
    std::mutex mu;
    SyncRunner run;
    SyncSeams seams;
};

Body& TheBody() {
    return api::CurrentApp().state<Body>();
}

SyncRunner CurrentRunner() {
    std::lock_guard lock(TheBody().mu);
    return TheBody().run;
}

// The services and hooks of a run: the engine's own unless a test replaced them.
struct Services {
    SyncSeams seams;
    std::vector<std::string_view> order_views, initial_views;

    Services() {
        {
            std::lock_guard lock(TheBody().mu);
            seams = TheBody().seams;
        }
        for (const auto& s : seams.order) order_views.push_back(s);
        for (const auto& s : seams.initial) initial_views.push_back(s);
    }
    std::span<const std::string_view> order() const {
        return seams.order.empty() ? SyncOrder() : std::span<const std::string_view>(order_views);
    }
    std::span<const std::string_view> initial() const {
        return seams.initial.empty() ? InitialSyncOrder() : std::span<const std::string_view>(initial_views);
    }
    const SyncHooks* hooks(std::string_view service) const {
        return seams.hooks ? seams.hooks(service) : HooksOf(service);
    }
    // What went up is on the rows; a test may look at how the exchange ended.
    void exchange_ended(std::string_view service, Sync& sync, const SyncExchange& exchange) const {
        if (seams.store_mark) seams.store_mark(service, sync, exchange);
    }
};

json::RawJson Progress(const std::string& total, const std::string& current) {
    json::Writer w;
    w.begin_object();
    w.key("total");
    w.string(total);
    w.key("current");
    w.string(current);
    w.end_object();
    return json::RawJson{w.take()};
}

void DisabledRun(std::string_view kind) {
    helpers::PrintInfo("Sync is disabled by configuration");
    if (kind != "upsync") return;
    // Shown and withdrawn at once: the pages see the list with it, then without.
    helpers::AddNotification("sync", "INFO", "upsync", "Sync is disabled", "Sync is disabled",
                             Progress("", "-1"));
    helpers::RemoveNotificationByID("sync");
}

// Extra exchanges of one service within a run, at most.
constexpr int kMaxRepeats = 8;

constexpr std::string_view kOriginName = "sync-origin";

// The database's name towards the service, made at random the first time.
std::string OriginOf(Sync& sync) {
    auto stored = sync.DB->Database->read([](db::Conn& c) {
        return db::query_one<std::string>(
            c, "SELECT \"value\" FROM \"configurations\" WHERE \"name\" = ? LIMIT 1",
            std::string(kOriginName));
    });
    if (stored && *stored && !(*stored)->empty()) return **stored;
    std::string origin;
    auto made = sync.DB->Database->write([&](db::Conn& c) -> db::Status {
        auto again = db::query_one<std::string>(
            c, "SELECT \"value\" FROM \"configurations\" WHERE \"name\" = ? LIMIT 1",
            std::string(kOriginName));
        if (!again) return std::unexpected(again.error());
        if (*again && !(*again)->empty()) {
            origin = **again;
            return {};
        }
        origin = helpers::NewUUID();
        const int64_t now = db::now_unix();
        auto r = db::exec(c,
                          "INSERT INTO \"configurations\" (\"name\", \"value\", \"added\", \"edited\") "
                          "VALUES (?, ?, ?, ?)",
                          std::string(kOriginName), origin, now, now);
        if (!r) return std::unexpected(r.error());
        return {};
    });
    // Without a name the service gives local ids back on the request that sent them only.
    if (!made) {
        helpers::PrintErrorf("Sync origin not stored: %s", made.error().text);
        return {};
    }
    return origin;
}

// The run's copy of the open database, let go when the run ends: callers keep
// their Sync beyond it, and a database closes only once nobody holds it.
struct RunDatabase {
    Sync& sync;
    explicit RunDatabase(Sync& s) : sync(s) { sync.DB = models::GetTolvaDB(); }
    ~RunDatabase() { sync.DB.reset(); }
};

std::expected<bool, std::string> Engine(Sync& sync, int cycle, int total, std::string_view kind,
                                        bool initial) {
    // Asked to stop before it began: the database is being taken.
    if (auto why = RunToStop(); !why.empty()) return std::unexpected(std::string(why));
    const RunDatabase held(sync);
    if (!sync.DB || !sync.DB->Database) return std::unexpected(std::string(kNoDatabase));
    const Services services;
    sync.Origin = OriginOf(sync);
    sync.DependenciesMap.clear();
    sync.Failed.clear();
    sync.SawAll.clear();
    sync.RunID = helpers::NewUUID();
    sync.MoreToDo = false;
    // The services a cap stopped with work left.
    std::set<std::string> capped;
    sync.CurrentCycle = cycle > 0 ? cycle : 1;
    const auto chosen = initial ? services.initial() : services.order();

    // Every request of the run goes after this.
    const int64_t started = db::now_unix();
    sync.Page = 0;
    auto infos = GetSyncInfo(sync, chosen);
    if (!infos) {
        helpers::PrintError(kNoInfo);
        return std::unexpected(std::string(kNoInfo));
    }
    if (initial &&
        std::none_of(infos->begin(), infos->end(), [](const SyncInfo& i) { return i.RecordsUpdated > 0; }))
        return false;

    sync.ServicesTotal = static_cast<int>(infos->size());
    const std::string progress_total = std::to_string(int64_t(total) * sync.ServicesTotal);
    const std::string label = kind.empty() ? std::string("sync") : std::string(kind);
    std::string_view stopped;  // why the run ended before its services did
    for (size_t i = 0; i < chosen.size() && stopped.empty(); ++i) {
        const std::string_view name = chosen[i];
        if (stopped = RunToStop(); !stopped.empty()) {
            sync.Failed.try_emplace(std::string(name), stopped);
            break;
        }
        auto entry =
            std::find_if(infos->begin(), infos->end(), [&](const SyncInfo& s) { return s.Service == name; });
        // A service the answer does not name has no mark to exchange under.
        if (entry == infos->end()) continue;
        SyncInfo info = *entry;
        const SyncHooks* hooks = services.hooks(name);
        SyncExchange ex = ReadLocalChanges(sync, hooks, info);
        if (ex.CutAtCap) capped.insert(info.Service);
        if (info.RecordsCount > 0) SyncKillPoint("sent-marks", info.Service);
        if (info.RecordsUpdated <= 0 && info.RecordsCount <= 0) {
            // Nothing changed on the service after the mark: rows held as
            // unconfirmed are not there.
            SettleUnconfirmed(sync, info.Service, ex, capped);
            if (SawEveryChange(sync, info.Service, ex, capped)) sync.SawAll.insert(info.Service);
            continue;
        }

        const int64_t n = int64_t(i) + int64_t(sync.CurrentCycle - 1) * sync.ServicesTotal;
        const std::string current = std::to_string(n);
        helpers::AddNotification("sync", "INFO", label, "Syncing " + info.Service,
                                 "Syncing " + info.Service + " service " + current + "/" + progress_total,
                                 Progress(progress_total, current));
        ExchangeService(sync, hooks, info, ex, capped);
        services.exchange_ended(info.Service, sync, ex);
        SettleUnconfirmed(sync, info.Service, ex, capped);
        if (SawEveryChange(sync, info.Service, ex, capped)) sync.SawAll.insert(info.Service);
        SyncKillPoint("exchange", info.Service);
        // Rows that waited for a row of this service go up once the exchange
        // gave their targets server ids: a new parent and its new child
        // arrive whole within one run. The repeat asks from the mark the
        // exchange left and expects the echoes of its upload.
        for (int extra = 0; extra < kMaxRepeats; ++extra) {
            if (ex.HeldOnSelf.empty() || !ex.UpdateLocalTimestamp || !ex.Clean) break;
            if (stopped = RunToStop(); !stopped.empty()) break;
            const std::set<int64_t> held_before = std::move(ex.HeldOnSelf);
            ex = ReadLocalChanges(sync, hooks, info);
            if (ex.CutAtCap) capped.insert(info.Service);
            if (!ex.Clean || !HeldRowsFreed(held_before, ex)) break;
            auto mark = GetServiceSyncTimestamp(sync, info.Service);
            if (!mark) {
                helpers::PrintErrorf("Failed to sync: %s", mark.error());
                sync.Failed.try_emplace(info.Service, mark.error());
                break;
            }
            info.Timestamp = *mark;
            info.RecordsUpdated = info.RecordsCount;
            ExchangeService(sync, hooks, info, ex, capped);
            services.exchange_ended(info.Service, sync, ex);
        }
    }

    // A run stopped for the database's sake lets it go at once, its progress
    // withdrawn; what it left is the next run's.
    if (stopped == kTakenAway) {
        helpers::RemoveNotificationByID("sync");
        return std::unexpected(std::string(kTakenAway));
    }
    // What those exchanges read shows what became of the requests sent long
    // enough before the run.
    if (!sync.SawAll.empty())
        if (auto f = ForgetLongHeld(sync.SawAll, sync, started); !f)
            helpers::PrintErrorf("Sent versions not settled: %s", f.error().text);
    // Work left behind a cap follows at once, unless its service failed (the
    // schedule then tries again).
    // (Hooks that a test put in place have no follow-up.)
    sync.MoreToDo = !services.seams.hooks &&
                    std::any_of(capped.begin(), capped.end(),
                                [&](const std::string& service) { return !sync.Failed.contains(service); });
    // What the pages derived is checked: a document whose postings could
    // not be made when it arrived (or that an earlier version left posted
    // twice) is brought in line.
    if (sync.DB && sync.DB->Database) {
        auto found = sync.DB->Database->read([](db::Conn& c) { return FindOutOfLine(c); });
        db::Status d = found ? db::Status{} : db::Status(std::unexpect, found.error());
        if (found && found->seen > 0)
            d = sync.DB->Database->write([&](db::Conn& c) { return BringInLine(c, *found); });
        if (!d) helpers::PrintErrorf("Postings not derived: %s", d.error().text);
    }
    SyncNotification(sync);
    if (sync.CurrentCycle == (total > 0 ? total : 1)) {
        helpers::AddNotification("sync", "INFO", label, "Sync finished", "Sync finished",
                                 Progress(progress_total, "-1"));
        helpers::RemoveNotificationByID("sync");
    }
    // A failed run says which services failed and why until a run without
    // failures withdraws it.
    if (sync.Failed.empty()) {
        helpers::RemoveNotificationByID(std::string(kFailedNotice));
        return true;
    }
    std::string names, details;
    for (const auto& [service, why] : sync.Failed) {
        helpers::PrintErrorf("Sync failed for %s: %s", service, helpers::Outside(why));
        names += (names.empty() ? "" : ", ") + service;
        details += (details.empty() ? "" : "; ") + service + ": " + why;
    }
    helpers::AddNotification(std::string(kFailedNotice), "ERROR", label, "Sync failed",
                             "Sync failed for " + details);
    return std::unexpected("Sync failed for " + names);
}

// Under the run lock: the test's body when one is set, else the engine.
std::expected<bool, std::string> RunLocked(Sync& sync, int cycle, int total, std::string_view kind,
                                           bool initial) {
    if (auto run = CurrentRunner()) return run(cycle, total, kind, initial);
    auto done = Engine(sync, cycle, total, kind, initial);
    // A run stopped at a cap asks for the next one at once (joining one that
    // waits), so that a large change set goes up without waiting for a login
    // or the schedule.
    if (sync.MoreToDo && !initial) RequestRun();
    // The run's copy of the database ends with it: a caller that keeps its
    // state (the account addition, the scheduler) must not keep the database
    // from closing.
    sync.DB.reset();
    return done;
}

}  // namespace

std::expected<bool, std::string> Sync::synchronize(int cycle, int total, std::string_view kind,
                                                   bool initial) {
    if (SyncDisabled()) {
        DisabledRun(kind);
        return false;
    }
    auto one_at_a_time = HoldSyncRuns();
    return RunLocked(*this, cycle, total, kind, initial);
}

std::expected<bool, std::string> RunScheduled(Sync& sync) {
    if (SyncDisabled()) {
        DisabledRun("sync");
        return false;
    }
    auto one_at_a_time = TryHoldSyncRuns();
    if (!one_at_a_time.owns_lock()) {
        helpers::PrintInfo("Scheduled sync skipped: another sync is under way");
        return false;
    }
    // The handle is read under the database lock; after a restore no
    // database is open until the next request opens one.
    auto handle = models::GetTolvaDB();
    if (!handle || !handle->Database) return false;
    return RunLocked(sync, 1, 1, "sync", false);
}

// The engine's services are counted in their tables, without reading their
// rows or touching the run's state; hooks that a test put in their place are
// asked for their changes.
void SyncNotification(Sync& sync) {
    const Services services;
    int64_t pending = 0;
    for (auto name : services.order()) {
        const SyncHooks* hooks = services.hooks(name);
        if (!hooks || !hooks->GetSyncData) continue;
        if (hooks == HooksOf(name)) {
            if (auto n = CountPending(name, sync))
                pending += *n;
            else
                helpers::PrintErrorf("%s pending rows not counted: %s", helpers::Outside(name),
                                     n.error().text);
            continue;
        }
        SyncInfo info;
        info.Service = std::string(name);
        if (hooks->GetSyncData(info, sync)) pending += info.RecordsCount;
    }
    helpers::AddNotification("unsynced_items", "INFO", "unsynced_items", "Unsynced items",
                             std::to_string(pending));
}

void SetSyncRunner(SyncRunner runner) {
    std::lock_guard lock(TheBody().mu);
    TheBody().run = std::move(runner);
}

void SyncStopAsked() {
    std::function<void()> told;
    {
        std::lock_guard lock(TheBody().mu);
        told = TheBody().seams.stop_asked;
    }
    if (told) told();
}

void SetSyncSeamsForTests(SyncSeams seams) {
    std::lock_guard lock(TheBody().mu);
    TheBody().seams = std::move(seams);
}

}  // namespace tolva::services
