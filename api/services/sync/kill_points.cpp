/*
 * Compares each reached step with a target parsed from the environment at the first call, counts
 * the matches, and ends the process once the count reaches the target's number.
 */
#include "api/services/sync/kill_points.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <string>

namespace tolva::services {
namespace {

struct Point {
    bool set = false;
    std::string step, service;
    long nth = 1;
};

std::atomic<long> seen{0};

const Point& ThePoint() {
    static const Point p = [] {
        Point out;
        const char* v = std::getenv("TOLVA_SYNC_KILL_AT");
        if (!v || !*v) return out;
        const std::string text(v);
        const size_t a = text.find(':');
        out.step = text.substr(0, a);
        if (a != std::string::npos) {
            const size_t b = text.find(':', a + 1);
            // For "page:a:3", a is 4 and b is 6, so one character is taken, "a".
            out.service = text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
            if (b != std::string::npos) {
                const std::string n = text.substr(b + 1);
                long parsed = 0;
                auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), parsed);
                // Trailing characters, overflow, zero or a negative number leave nth at 1.
                if (ec == std::errc() && end == n.data() + n.size() && parsed > 0) out.nth = parsed;
            }
        }
        // An empty service matches any service, and they then share one count.
        if (out.service == "*") out.service.clear();
        out.set = !out.step.empty();
        return out;
    }();
    return p;
}

}  // namespace

void SyncKillPoint(std::string_view step, std::string_view service) {
    const Point& p = ThePoint();
    if (!p.set || step != p.step || (!p.service.empty() && service != p.service)) return;
    // Only matching calls get this far, so other steps never advance the count; the atomic
    // increment gives concurrent callers distinct numbers.
    if (++seen < p.nth) return;
    // Ended as a kill ends it: nothing flushed, no handler runs.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

}  // namespace tolva::services
