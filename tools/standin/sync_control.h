// The tests' knobs of the stand-in's synchronisation service (served with
// --control only): the faults that fire on matching requests, and the
// counters of the requests seen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolva::standin {

enum class FaultKind { Error, Http500, ExtraKey, Malformed, Hang, Hold, UnknownRef, LocalId };

struct Fault {
    FaultKind kind = FaultKind::Error;
    std::string service;  // "" any
    int64_t page = -1;    // -1 any
    int64_t count = -1;   // -1 until cleared
    int seconds = 0;
    std::string field;
    int64_t value = 0;
};

// Whether one of `faults` is of kind `k`.
inline bool Has(const std::vector<Fault>& faults, FaultKind k) {
    for (const auto& f : faults)
        if (f.kind == k) return true;
    return false;
}

// A hang sleeps at most this long.
constexpr int kMaxHangSeconds = 120;

class SyncControl {
  public:
    // Counts a request of `service` on `path` (its page parameter included).
    void Count(const std::string& service, const std::string& path);
    // The faults that fire on this request (their counts taken).
    std::vector<Fault> Firing(const std::string& service, int64_t page);
    // POST /control/faults: replaces the faults from the request body; the
    // status and the JSON text of the answer.
    std::pair<int, std::string> SetFaults(const std::string& body);
    // POST /control/reset: clears the faults and the counters.
    void Reset();
    // GET /control/stats: the counters as JSON text.
    std::string Stats();
    // A "hold" fault: waits until a release (or `seconds`) before the request
    // is handled, so that a test acts while the service has it.
    void Hold(int seconds);
    // POST /control/release: every held request goes on.
    void Release();

  private:
    std::mutex mu_;
    std::condition_variable released_cv_;
    int64_t releases_ = 0;
    std::vector<Fault> faults_;
    int64_t total_ = 0;
    std::map<std::string, int64_t> by_service_, by_path_;
};

}  // namespace tolva::standin
