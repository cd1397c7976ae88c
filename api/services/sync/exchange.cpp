// One service's exchange within a synchronisation run: its local changes
// read, then its pages, sent and stored one by one.
#include <algorithm>
#include <set>
#include <string>

#include "api/helpers/clock.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/kill_points.h"
#include "api/services/sync/protocol.h"
#include "api/services/sync/scheduler.h"

namespace tolva::services::sync_detail {

// A service without a read hook still gets an exchange, with an empty upload, so its pages are
// fetched all the same. A failed read also returns one, but with UpdateLocalTimestamp and Clean
// off.
SyncExchange ReadLocalChanges(Sync& sync, const SyncHooks* hooks, SyncInfo& info) {
    info.Records = "[]";
    info.RecordsCount = 0;
    if (!hooks || !hooks->GetSyncData) {
        SyncExchange none;
        none.Service = info.Service;
        none.LocalTimestamp = helpers::UnixNow() - 1;
        return none;
    }
    auto read = hooks->GetSyncData(info, sync);
    if (read) return std::move(*read);
    helpers::PrintErrorf("%s local changes not read: %s", helpers::Outside(info.Service), read.error().text);
    // Set before the pages are requested, so the try_emplace in ExchangeService keeps this reason
    // even when a page fails later.
    sync.Failed[info.Service] = "local changes not read: " + read.error().text;
    info.Records = "[]";
    SyncExchange failed;
    failed.Service = info.Service;
    failed.UpdateLocalTimestamp = false;
    failed.Clean = false;
    return failed;
}

namespace {

// The service answered the upload without its answer being stored: the
// request is settled all the same (hooks.h).
void Settle(Sync& sync, const SyncExchange& ex) {
    // Settles only the sent versions, not the rows: those stay pending and go up again with a
    // later exchange.
    if (auto s = SettleSent(sync, ex); !s)
        helpers::PrintErrorf("%s sent versions not settled: %s", helpers::Outside(ex.Service),
                             s.error().text);
}

}  // namespace

bool HeldRowsFreed(const std::set<int64_t>& held_before, const SyncExchange& ex) {
    // Absence from HeldOnSelf proves nothing alone, since a read cut at the upload cap stops
    // before later rows; the row must also have been sent. With 4 and 9 held before, sending 9 is
    // enough even if 4 still waits.
    return std::any_of(held_before.begin(), held_before.end(),
                       [&](int64_t id) { return ex.WasSent(id) && !ex.HeldOnSelf.contains(id); });
}

void ExchangeService(Sync& sync, const SyncHooks* hooks, SyncInfo& info, SyncExchange& ex,
                     std::set<std::string>& capped) {
    // The first failure recorded for a service stays its outcome; later ones do not replace it.
    auto failed = [&](std::string why) { sync.Failed.try_emplace(info.Service, std::move(why)); };
    int64_t last = LastSyncPage(info);
    int64_t answer_first = 0, answer_last = -1;  // answer pages past the limit
    // Both bounds are read again on each turn because the answer to page 0 moves them; answer_last
    // at -1 adds no pages.
    for (int64_t page = 0; page <= std::max(last, answer_last); ++page) {
        if (page > last && page < answer_first) page = answer_first;
        if (auto why = RunToStop(); page > 0 && !why.empty()) {
            // The program ends, or the database is being taken: what this
            // exchange sent goes again next time.
            ex.UpdateLocalTimestamp = false;
            failed(std::string(why));
            return;
        }
        sync.Page = page;
        SyncKillPoint("request", info.Service);
        auto answer = SyncServicePage(sync, info);
        if (!answer) {
            ex.UpdateLocalTimestamp = false;
            // A failed request settles the sent versions only when the error says so; otherwise
            // the service may or may not hold them, and they stay in doubt.
            if (page == 0 && answer.error().settled) Settle(sync, ex);
            failed(answer.error().text);
            return;
        }
        if (answer->status != "SUCCESS") {
            helpers::PrintErrorf("%s page %v refused (%s): %s", helpers::Outside(info.Service), page,
                                 helpers::Outside(answer->status), helpers::Outside(answer->errorReason));
            if (page == 0) {
                ex.UpdateLocalTimestamp = false;
                Settle(sync, ex);
            }
            failed("page " + std::to_string(page) + " refused");
            return;
        }
        SyncKillPoint("answer", info.Service);
        // The upload is acknowledged in page 0's transaction, with the echoes
        // that give its rows their server ids: a page 0 not stored leaves them
        // pending, and they are matched when they come again.
        if (page == 0) ex.AckDue = !ex.SentRows.empty();
        if (page == 0 && answer->recordsTotal > 0) {
            // Index of the last page. With 100 records to a page, 200 records end at page 1 and
            // 201 at page 2.
            const int64_t end = (answer->recordsTotal - 1) / kMaxInPage;
            if (end > kMaxPagesPerRun - 1) capped.insert(info.Service);
            last = std::max(last, std::min(end, kMaxPagesPerRun - 1));
            if (info.RecordsCount > 0 && end > last) {
                // Suppose 100 records to a page, a limit of 10 pages, 2500 records and 150 of them
                // sent: end is 24, last is 9, and the echoes start at record 2350, so pages 23 and
                // 24 are read and 10 to 22 skipped. The outer max keeps a large upload from
                // reading a page twice.
                answer_first = std::max(
                    last + 1, std::max<int64_t>(answer->recordsTotal - info.RecordsCount, 0) / kMaxInPage);
                answer_last = end;
            }
        }
        // Cleared before the page is written, so the write hook already sees it.
        if (page > last) ex.Clean = false;
        auto rewritten = sync.parseServerResult(info.Service, std::move(*answer->result), ex);
        if (!rewritten) {
            helpers::PrintErrorf("%s page %v not written: %s", helpers::Outside(info.Service), page,
                                 rewritten.error());
            ex.Clean = false;
            ex.AckDue = false;
            if (page == 0) Settle(sync, ex);
            failed("page " + std::to_string(page) + " not written");
            continue;
        }
        if (!hooks || !hooks->WriteSyncData) continue;
        auto written = hooks->WriteSyncData(*rewritten, sync, ex);
        if (!written) {
            if (page == 0) Settle(sync, ex);
            failed("page " + std::to_string(page) + " not stored: " + written.error().text);
        }
        if (!written || *written != PageOutcome::Whole) ex.Clean = false;
        // Hooks that do not acknowledge with their page do it once it is stored.
        if (written && ex.AckDue && hooks->Acknowledge)
            if (auto a = hooks->Acknowledge(sync, ex); !a)
                helpers::PrintErrorf("%s upload not acknowledged: %s", helpers::Outside(info.Service),
                                     a.error().text);
        // Cleared even when page 0 was not stored, so that a later page cannot acknowledge rows
        // whose echoes are missing here.
        ex.AckDue = false;
        SyncKillPoint("page", info.Service);
    }
    if (!ex.Refused.empty()) {
        const auto& first = ex.Refused.front();
        std::string why = "record " + first.record + " refused: " + first.why;
        if (ex.Refused.size() > 1) why += " (and " + std::to_string(ex.Refused.size() - 1) + " more)";
        failed(std::move(why));
    }
}

bool SawEveryChange(const Sync& sync, const std::string& service, const SyncExchange& ex,
                    const std::set<std::string>& capped) {
    return ex.UpdateLocalTimestamp && ex.Clean && !capped.contains(service) && !sync.Failed.contains(service);
}

void SettleUnconfirmed(Sync& sync, const std::string& service, const SyncExchange& ex,
                       const std::set<std::string>& capped) {
    // Call this after the service's pages are stored. Releasing a row too early would send it as
    // new while the service may already hold it, making a duplicate.
    if (ex.Unconfirmed.empty() || !SawEveryChange(sync, service, ex, capped)) return;
    if (auto f = ForgetUnconfirmed(service, sync, ex.Unconfirmed); !f)
        helpers::PrintErrorf("%s unconfirmed rows not settled: %s", helpers::Outside(service),
                             f.error().text);
}

}  // namespace tolva::services::sync_detail
