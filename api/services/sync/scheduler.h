// The scheduler of synchronisation runs: five-field schedules ("*/3 * * * *")
// matched against the local time of each tick, and the hooks through which
// tests make it tick.
#pragma once

#include <bitset>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tolva::services {

// Minute, hour, day of month, month and day of week (0 = Sunday).
struct CronSchedule {
    std::bitset<60> minute;
    std::bitset<24> hour;
    std::bitset<32> day;    // 1..31
    std::bitset<13> month;  // 1..12
    std::bitset<7> weekday;
    // A day-of-month or day-of-week field other than "*": when both are
    // restricted, either one matching is enough.
    bool day_restricted = false, weekday_restricted = false;

    bool matches(const std::tm& local) const;
};

// Fields of numbers, ranges (a-b), steps (*/n, a-b/n) and lists (a,b).
std::expected<CronSchedule, std::string> ParseCronSchedule(std::string_view expression);

// The schedule of the synchronisation job ("*/1" in development mode).
std::string SyncSchedule();

// Asks for a run of type "sync" on a task of its own, bound to the current
// application (which it keeps alive until it ends), so that the work later
// answers hand on (a restart) never waits behind it; `after` follows the run
// that answers the request (the login's scheduler start). The runs that
// follow an answer (a login, a user change) come here. At most one run waits
// behind the one under way: a request made while one waits joins it. Nothing
// starts once the runs are stopped.
void RequestRun(std::function<void()> after = {});
// Stops the runs of the current application (the program ends): a waiting
// run is dropped, and the run under way and the scheduled ones end at their
// next service or page (a request under way ends within its time-out).
void StopRuns();
// Whether the runs of the current application are stopped.
bool RunsStopping();
// Waits up to `within` for the runs of the current application (requested
// and scheduled) to end; whether they all did.
bool WaitForStartedRuns(std::chrono::milliseconds within);

// One tick of the current application's scheduler at `at` (its local time):
// starts the due jobs and waits for them; how many were started.
size_t TickSchedulerForTests(std::chrono::system_clock::time_point at);
// The tick of the schedulers started from now on in the current application.
void SetSchedulerTickForTests(std::chrono::milliseconds tick);

}  // namespace tolva::services
