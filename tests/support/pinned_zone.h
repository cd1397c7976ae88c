// The zone of this process (the wall clock the program reads every time on)
// pinned for a scope's length, so that "local" means the same on any machine.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tolva::test {

class PinnedZone {
  public:
    explicit PinnedZone(const char* tz) {
        if (const char* was = std::getenv("TZ")) was_ = was;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~PinnedZone() {
        if (was_)
            ::setenv("TZ", was_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    PinnedZone(const PinnedZone&) = delete;
    PinnedZone& operator=(const PinnedZone&) = delete;

  private:
    std::optional<std::string> was_;
};

// UTC+8 without daylight saving: a time with a zone lands on another day
// than in UTC.
inline constexpr const char* kUtcPlus8 = "<+08>-8";

}  // namespace tolva::test
