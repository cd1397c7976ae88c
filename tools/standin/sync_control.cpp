// The tests' knobs of the synchronisation service (see sync_service.cpp for
// the faults a test can set and what each does).
#include "tools/standin/sync_control.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "api/helpers/nlohmann_json.h"

namespace tolva::standin {
namespace {

// The match is exact and case-sensitive. An unknown name gives nullopt, which SetFaults turns into
// a 400.
std::optional<FaultKind> KindOf(const std::string& s) {
    static const std::map<std::string, FaultKind> kinds = {{"error", FaultKind::Error},
                                                           {"http500", FaultKind::Http500},
                                                           {"extra_key", FaultKind::ExtraKey},
                                                           {"malformed", FaultKind::Malformed},
                                                           {"hang", FaultKind::Hang},
                                                           {"hold", FaultKind::Hold},
                                                           {"unknown_ref", FaultKind::UnknownRef},
                                                           {"local_id", FaultKind::LocalId}};
    auto it = kinds.find(s);
    if (it == kinds.end()) return std::nullopt;
    return it->second;
}

}  // namespace

// Waits for releases_ to change, not for a flag: with `seen` at 3, the next Release makes it 4 and
// the requests then waiting go on, while a release made before this call doesn't count. The wait
// gives up mu_, so Count, Firing and Release still run meanwhile. Running out of time returns just
// as a release does.
void SyncControl::Hold(int seconds) {
    std::unique_lock lock(mu_);
    const int64_t seen = releases_;
    released_cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return releases_ != seen; });
}

void SyncControl::Release() {
    {
        // Raised under mu_ so that the change can't fall between a waiter's check of releases_ and
        // its sleep, where the wake-up would be missed.
        std::lock_guard lock(mu_);
        ++releases_;
    }
    released_cv_.notify_all();
}

void SyncControl::Count(const std::string& service, const std::string& path) {
    std::lock_guard lock(mu_);
    ++total_;
    ++by_service_[service];
    ++by_path_[path];
}

std::vector<Fault> SyncControl::Firing(const std::string& service, int64_t page) {
    std::vector<Fault> out;
    std::lock_guard lock(mu_);
    for (auto& f : faults_) {
        // A used-up fault stays in the list at 0 and is passed over here: count 2 fires on two
        // matching requests, then no more. A negative count isn't lowered and fires until the list
        // is replaced or cleared.
        if (f.count == 0) continue;
        if (!f.service.empty() && f.service != service) continue;
        if (f.page >= 0 && f.page != page) continue;
        if (f.count > 0) --f.count;
        out.push_back(f);
    }
    return out;
}

std::pair<int, std::string> SyncControl::SetFaults(const std::string& text) {
    auto body = nlohmann::json::parse(text, nullptr, false);
    auto list = body.is_object() ? body.find("faults") : body.end();
    std::vector<Fault> faults;
    std::string error;
    if (body.is_discarded() || list == body.end() || !list->is_array()) error = "expected {\"faults\":[...]}";
    for (size_t i = 0; error.empty() && i < list->size(); ++i) {
        const auto& f = (*list)[i];
        Fault fault;
        auto kind = f.is_object() && f.contains("kind") && f["kind"].is_string()
                        ? KindOf(f["kind"].get<std::string>())
                        : std::nullopt;
        if (!kind) {
            error = "fault " + std::to_string(i) + ": unknown kind";
            break;
        }
        fault.kind = *kind;
        // value() gives the default for a missing key but throws when the key holds another type,
        // such as "page":"x". The answer then names the entry by its index, counted from 0.
        try {
            fault.service = f.value("service", "");
            fault.page = f.value("page", int64_t{-1});
            fault.count = f.value("count", int64_t{-1});
            // 500 becomes 120 and -5 becomes 0.
            fault.seconds = std::clamp(f.value("seconds", 0), 0, kMaxHangSeconds);
            fault.field = f.value("field", "");
            fault.value = f.value("value", int64_t{0});
        } catch (const std::exception& e) {
            error = "fault " + std::to_string(i) + ": " + e.what();
            break;
        }
        faults.push_back(std::move(fault));
    }
    if (!error.empty()) return {400, nlohmann::json{{"error", error}}.dump()};
    // Reached only when each entry was good, so a refused body leaves the faults in force as they
    // were.
    std::lock_guard lock(mu_);
    faults_ = std::move(faults);
    return {200, R"({"status":"SUCCESS"})"};
}

// releases_ is left alone, as requests waiting in Hold compare against it.
void SyncControl::Reset() {
    std::lock_guard lock(mu_);
    faults_.clear();
    total_ = 0;
    by_service_.clear();
    by_path_.clear();
}

std::string SyncControl::Stats() {
    std::lock_guard lock(mu_);
    nlohmann::ordered_json out;
    out["total"] = total_;
    // Set first so that a run without requests shows {} here.
    out["services"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : by_service_) out["services"][k] = v;
    out["paths"] = nlohmann::ordered_json::object();
    for (const auto& [k, v] : by_path_) out["paths"][k] = v;
    return out.dump();
}

}  // namespace tolva::standin
