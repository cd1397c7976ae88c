/*
 * Parses five-field schedules, matches them against local time and starts synchronisation runs on
 * threads of their own. Runs come about in two ways: a ticker thread starts the jobs that are due,
 * and RequestRun feeds one worker that folds waiting requests into a single run. Both count their
 * threads in the application's StartedRuns, so StopRuns can refuse new work and WaitForStartedRuns
 * can then watch the count fall to zero. Each task holds the application by shared pointer,
 * because the state it works on belongs to it.
 */
#include "api/services/sync/scheduler.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "api/app.h"
#include "api/helpers/log.h"
#include "api/services/sync/engine.h"
#include "api/services/sync/sync.h"

namespace tolva::services {
namespace {

// The whole text must be consumed, so "5x" and "" are invalid. A number too large for int sets ec
// and is reported as invalid, not as out of range.
std::expected<int, std::string> ParseNumber(std::string_view s, int lo, int hi) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return std::unexpected("invalid number \"" + std::string(s) + "\"");
    if (v < lo || v > hi)
        return std::unexpected("value " + std::to_string(v) + " out of range [" + std::to_string(lo) + ", " +
                               std::to_string(hi) + "]");
    return v;
}

// Sets the bits of one field; `star` tells whether it was "*" alone.
template <size_t N>
std::expected<void, std::string> ParseField(std::string_view field, int lo, int hi, std::bitset<N>& bits,
                                            bool* star = nullptr) {
    if (star) *star = field == "*";
    while (!field.empty()) {
        const size_t comma = field.find(',');
        std::string_view item = field.substr(0, comma);
        field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
        // A trailing comma would otherwise end the loop unnoticed: "1," is refused here, while
        // ",1" and "1,,2" fail in ParseNumber on their empty item.
        if (comma != std::string_view::npos && field.empty()) return std::unexpected("empty list item");
        int step = 1;
        if (size_t slash = item.find('/'); slash != std::string_view::npos) {
            // The lower bound of 1 matters: with a step of 0 the loop that sets the bits would
            // never advance.
            auto s = ParseNumber(item.substr(slash + 1), 1, hi - lo + 1);
            if (!s) return std::unexpected(s.error());
            step = *s;
            item = item.substr(0, slash);
        }
        int from = lo, to = hi;
        if (item != "*") {
            const size_t dash = item.find('-');
            auto a = ParseNumber(item.substr(0, dash), lo, hi);
            if (!a) return std::unexpected(a.error());
            from = *a;
            // A single number with a step above 1 runs on to the end of the field: "5/20" in the
            // minutes gives 5, 25 and 45. Without a step it stands for itself.
            to = step > 1 && dash == std::string_view::npos ? hi : from;
            if (dash != std::string_view::npos) {
                auto b = ParseNumber(item.substr(dash + 1), lo, hi);
                if (!b) return std::unexpected(b.error());
                if (*b < from) return std::unexpected("range " + std::string(item) + " runs backwards");
                to = *b;
            }
        }
        // The end of a range need not be hit: "10-30/7" sets 10, 17 and 24. Bits are only added,
        // so list items may overlap.
        for (int v = from; v <= to; v += step) bits.set(static_cast<size_t>(v));
    }
    return {};
}

// The runs of an application: the task of the requested runs, the one
// request waiting for it, and every run task alive (scheduled ones too).
struct StartedRuns {
    std::mutex mu;
    std::condition_variable cv;
    // Raised under mu before the thread exists and lowered by TaskEnded, so a waiter cannot miss a
    // task that is just starting.
    int tasks = 0;
    // True from the request that starts the worker until RequestedRuns decides to leave; both
    // changes happen under mu.
    bool worker = false;
    bool waiting = false;
    std::vector<std::function<void()>> after;  // what follows the waiting run
    // Set under mu but also read without it, hence atomic. It is never set back, so an application
    // whose runs were stopped starts no more of them.
    std::atomic<bool> stopping{false};
};

StartedRuns& RunsOf(api::App& app) {
    return app.state<StartedRuns>();
}

// An exception that left a thread's function would terminate the program, and one that skipped
// TaskEnded would leave the count too high for good.
template <class F>
void Guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        helpers::PrintErrorf("%s failed: %s", what, e.what());
    } catch (...) {
        helpers::PrintErrorf("%s failed", what);
    }
}

// A task has ended: the waiters are told.
void TaskEnded(StartedRuns& runs) {
    std::lock_guard lock(runs.mu);
    --runs.tasks;
    runs.cv.notify_all();
}

struct Job {
    CronSchedule schedule;
    // Shared, so that a run already started keeps its state when clear() drops the job.
    std::shared_ptr<Sync> state;  // reused by every run of the job
};

// One scheduler: a ticker thread that starts the due jobs, each run in a
// task of its own that keeps the application alive while it runs.
class Cron {
  public:
    Cron(api::App& app, std::chrono::milliseconds tick) : app_(app), tick_(tick) {
        // Started in the constructor's body, when the other members that loop() reads are already
        // initialised.
        ticker_ = std::thread([this] { loop(); });
    }
    // The flag is set under mu_, so the ticker cannot miss it between its check and its sleep. The
    // join means that the last reference to a Cron must not be dropped on its own ticker thread.
    ~Cron() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        ticker_.join();
    }
    Cron(const Cron&) = delete;
    Cron& operator=(const Cron&) = delete;

    std::expected<void, std::string> add(std::string_view expression, Sync state) {
        // Parsed before anything is stored: a bad expression leaves the jobs as they were.
        auto schedule = ParseCronSchedule(expression);
        if (!schedule) return std::unexpected(schedule.error());
        std::lock_guard lock(mu_);
        jobs_.push_back(Job{*schedule, std::make_shared<Sync>(std::move(state))});
        return {};
    }
    void clear() {
        std::lock_guard lock(mu_);
        jobs_.clear();
    }
    size_t size() {
        std::lock_guard lock(mu_);
        return jobs_.size();
    }

    // Starts the jobs due at `at`, each on a thread of its own.
    std::vector<std::thread> tick(std::chrono::system_clock::time_point at) {
        const std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm local{};
        // The reentrant form is needed because the ticker and a test may convert times at once,
        // and localtime shares one buffer.
        localtime_r(&t, &local);
        std::vector<std::shared_ptr<Sync>> due;
        {
            std::lock_guard lock(mu_);
            // Nothing remembers when a job last ran. With a tick shorter than a minute, a job is
            // started at every tick that falls within a matching minute.
            for (const auto& job : jobs_)
                if (job.schedule.matches(local)) due.push_back(job.state);
        }
        std::vector<std::thread> started;
        if (due.empty()) return started;
        // None while the application ends: its scheduler is going with it.
        std::shared_ptr<api::App> app = app_.weak_from_this().lock();
        if (!app) return started;
        auto& runs = RunsOf(*app);
        for (auto& state : due) {
            {
                std::lock_guard lock(runs.mu);
                // The check and the count share one lock, so once StopRuns has returned no further
                // job is counted or started. Those started earlier in this loop are still
                // returned.
                if (runs.stopping) break;
                ++runs.tasks;
            }
            started.emplace_back([app, state, &runs] {
                {
                    api::AppScope bound(*app);
                    Guarded("Scheduled sync", [&] {
                        if (auto r = RunScheduled(*state); !r)
                            helpers::PrintErrorf("Scheduled sync: %s", r.error());
                    });
                }
                // Comes after the AppScope has ended but while the lambda still holds app, which
                // keeps runs valid.
                TaskEnded(runs);
            });
        }
        // The tasks hold the application; this thread must not be the one that ends it.
        app.reset();
        return started;
    }

  private:
    void loop() {
        auto next = std::chrono::steady_clock::now() + tick_;
        std::unique_lock lock(mu_);
        while (!cv_.wait_until(lock, next, [this] { return stop_; })) {
            // Deadlines advance from the previous one, not from now, so the time spent in tick()
            // does not shift the rhythm. After a long delay the missed ticks follow one another
            // without a pause.
            next += tick_;
            // tick() locks mu_ itself, and a std::mutex cannot be taken twice by one thread.
            lock.unlock();
            for (auto& task : tick(app_.clock.now())) task.detach();
            lock.lock();
        }
    }

    api::App& app_;
    const std::chrono::milliseconds tick_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<Job> jobs_;
    std::thread ticker_;
};

// The application's scheduler; ends with the application.
struct Scheduler {
    std::mutex mu;  // serialises Start and End
    std::shared_ptr<Cron> cron;
    std::chrono::milliseconds tick{std::chrono::seconds(60)};
};

Scheduler& TheScheduler() {
    return api::CurrentApp().state<Scheduler>();
}

}  // namespace

bool CronSchedule::matches(const std::tm& t) const {
    // tm_mon counts from 0 while the month bits count from 1: March arrives as 2 and tests bit 3.
    if (!minute.test(t.tm_min) || !hour.test(t.tm_hour) || !month.test(t.tm_mon + 1)) return false;
    const bool by_day = day.test(t.tm_mday), by_weekday = weekday.test(t.tm_wday);
    // "0 0 1 * 1" matches on the 1st and also on every Monday. In "0 0 * * 1" the day bits are all
    // set, so the conjunction below leaves Mondays only.
    if (day_restricted && weekday_restricted) return by_day || by_weekday;
    return by_day && by_weekday;
}

std::expected<CronSchedule, std::string> ParseCronSchedule(std::string_view expression) {
    std::vector<std::string_view> fields;
    // Runs of spaces and tabs separate fields, also at either end. The views point into expression
    // and are used only within this call.
    for (size_t i = 0; i < expression.size();) {
        if (expression[i] == ' ' || expression[i] == '\t') {
            ++i;
            continue;
        }
        size_t end = expression.find_first_of(" \t", i);
        if (end == std::string_view::npos) end = expression.size();
        fields.push_back(expression.substr(i, end - i));
        i = end;
    }
    if (fields.size() != 5)
        return std::unexpected("expected 5 fields, found " + std::to_string(fields.size()) + ": " +
                               std::string(expression));
    CronSchedule s;
    bool star_day = false, star_weekday = false;
    std::expected<void, std::string> ok;
    if (ok = ParseField(fields[0], 0, 59, s.minute); !ok) return std::unexpected(ok.error());
    if (ok = ParseField(fields[1], 0, 23, s.hour); !ok) return std::unexpected(ok.error());
    if (ok = ParseField(fields[2], 1, 31, s.day, &star_day); !ok) return std::unexpected(ok.error());
    if (ok = ParseField(fields[3], 1, 12, s.month); !ok) return std::unexpected(ok.error());
    // Sunday is 0 only; 7 is out of range.
    if (ok = ParseField(fields[4], 0, 6, s.weekday, &star_weekday); !ok) return std::unexpected(ok.error());
    s.day_restricted = !star_day;
    s.weekday_restricted = !star_weekday;
    return s;
}

std::string SyncSchedule() {
    return std::string("*/") + (api::CurrentApp().development ? "1" : "3") + " * * * *";
}

void Start(Sync state) {
    auto& scheduler = TheScheduler();
    std::shared_ptr<Cron> old;
    {
        std::lock_guard lock(scheduler.mu);
        // The ticker already runs when the job is added, but its first tick comes one whole
        // interval later, and the job list has its own lock.
        auto cron = std::make_shared<Cron>(api::CurrentApp(), scheduler.tick);
        if (auto added = cron->add(SyncSchedule(), std::move(state)); !added)
            helpers::PrintErrorf("Cron start error: %s", added.error());
        old = std::exchange(scheduler.cron, std::move(cron));
    }
    // The replaced one stops ticking as it goes (outside the lock: it joins its ticker).
    old.reset();
}

void End() {
    auto& scheduler = TheScheduler();
    std::lock_guard lock(scheduler.mu);
    // Runs already started go on, and the ticker keeps ticking over an empty list.
    if (scheduler.cron) scheduler.cron->clear();
}

size_t SchedulerJobCount() {
    auto& scheduler = TheScheduler();
    std::lock_guard lock(scheduler.mu);
    return scheduler.cron ? scheduler.cron->size() : 0;
}

namespace {

// The task of the requested runs: one run for every batch of requests that
// waited, until none waits.
void RequestedRuns(StartedRuns& runs) {
    for (;;) {
        std::vector<std::function<void()>> after;
        {
            std::lock_guard lock(runs.mu);
            // Looking for work and giving up the worker flag are one locked step. A request made
            // just before is seen here, and one made just after starts a new worker.
            if (!runs.waiting || runs.stopping) {
                runs.worker = runs.waiting = false;
                runs.after.clear();
                return;
            }
            // Cleared before the run, so requests made during it count for the next one: three of
            // them lead to one more run, followed by their three functions.
            runs.waiting = false;
            after.swap(runs.after);
        }
        Guarded("Sync run", [] {
            Sync sync;
            if (auto r = sync.synchronize(1, 1, "sync", false); !r)
                helpers::PrintErrorf("Sync: %s", r.error());
        });
        // Goes back to the locked check, which clears the state and leaves; the functions of this
        // batch are dropped.
        if (runs.stopping) continue;
        // Called without mu, so they may call RequestRun themselves. They are called even when the
        // run failed.
        for (auto& f : after) Guarded("After sync", f);
    }
}

}  // namespace

void RequestRun(std::function<void()> after) {
    std::shared_ptr<api::App> app = api::CurrentApp().weak_from_this().lock();
    if (!app) return;  // the application is ending
    auto& runs = RunsOf(*app);
    {
        std::lock_guard lock(runs.mu);
        if (runs.stopping) return;
        runs.waiting = true;
        if (after) runs.after.push_back(std::move(after));
        if (runs.worker) return;  // its task takes the request when its run ends
        // Set before the thread exists, so a second request arriving meanwhile does not start a
        // second worker.
        runs.worker = true;
        ++runs.tasks;
    }
    std::thread([app = std::move(app), &runs] {
        {
            api::AppScope bound(*app);
            RequestedRuns(runs);
        }
        TaskEnded(runs);
    }).detach();
}

// Does not wait. The count and the worker flag are left to the tasks, which settle them as they
// end.
void StopRuns() {
    auto& runs = RunsOf(api::CurrentApp());
    std::lock_guard lock(runs.mu);
    runs.stopping = true;
    runs.waiting = false;
    runs.after.clear();
    runs.cv.notify_all();
}

bool RunsStopping() {
    return RunsOf(api::CurrentApp()).stopping.load();
}

bool WaitForStartedRuns(std::chrono::milliseconds within) {
    auto& runs = RunsOf(api::CurrentApp());
    std::unique_lock lock(runs.mu);
    // Unless StopRuns came first, a true answer holds only for the moment: new runs may start
    // right after.
    return runs.cv.wait_for(lock, within, [&] { return runs.tasks == 0; });
}

size_t TickSchedulerForTests(std::chrono::system_clock::time_point at) {
    std::shared_ptr<Cron> cron;
    {
        auto& scheduler = TheScheduler();
        std::lock_guard lock(scheduler.mu);
        // Copied so that tick() and the joins run without scheduler.mu; a run that calls Start or
        // End would otherwise block for ever.
        cron = scheduler.cron;
    }
    if (!cron) return 0;
    auto started = cron->tick(at);
    for (auto& task : started) task.join();
    return started.size();
}

void SetSchedulerTickForTests(std::chrono::milliseconds tick) {
    auto& scheduler = TheScheduler();
    std::lock_guard lock(scheduler.mu);
    scheduler.tick = tick;
}

}  // namespace tolva::services
