// The process log: one writer thread fed by a queue, so no caller waits for
// the disk. Lines: "2024/03/09 08:05:00 INFO\t..." in logs/Tolva.log of the
// base folder, rotated at the configured size keeping a number of old files.
//
// Every message is one line: control characters (line breaks included) are
// written escaped ("\n", "\x1b"), so no logged value can forge a line, and a
// message is cut at kMaxLogMessage bytes. Values that come from a request go
// in through Outside(), which cuts them much shorter:
//
//     PrintInfof("Using certificate from file: %s", Outside(file));
#pragma once

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace tolva::helpers {

// Points the log at <base folder>logs/<name>.log (stderr until then, or for
// good when the base folder cannot be made) and writes the start line.
void SetupLogger(const std::string& name, const std::string& version, int max_size_mb, int backups);
// Writes every queued line and syncs the file (signal path, tests).
void FlushLog();
// Path of the current log file ("" while logging to stderr).
std::string LogFilePath();

inline constexpr size_t kMaxLogMessage = 4096;
inline constexpr size_t kMaxOutsideValue = 200;

// A value from outside the program, logged cut to kMaxOutsideValue bytes.
struct OutsideValue {
    std::string_view text;
};
inline OutsideValue Outside(std::string_view text) {
    return OutsideValue{text};
}

namespace logdetail {
void enqueue(std::string_view level, std::string message);
// The value itself when short enough, else its head and its length.
std::string clip(std::string_view text);
// The text with control characters escaped and cut at kMaxLogMessage bytes.
std::string one_line(std::string text);

template <class T>
constexpr bool is_text_v = std::is_convertible_v<const T&, std::string_view>;

template <class T>
std::string to_text(const T& v) {
    if constexpr (is_text_v<T>) {
        return std::string(std::string_view(v));
    } else if constexpr (std::is_same_v<T, OutsideValue>) {
        return clip(v.text);
    } else if constexpr (std::is_same_v<T, bool>) {
        return v ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v));
        return std::string(buf, r.ptr);
    } else if constexpr (requires { v.message(); }) {
        return std::string(v.message());
    } else if constexpr (requires { v.what(); }) {
        return std::string(v.what());
    } else {
        std::ostringstream os;
        os << v;
        return os.str();
    }
}

// Go-style Print: a blank between two neighbours only when neither is a text.
template <class... A>
std::string print(const A&... args) {
    std::string out;
    bool prev_text = true;
    bool first = true;
    auto one = [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        bool text = is_text_v<V>;
        if (!first && !text && !prev_text) out += ' ';
        out += to_text(v);
        prev_text = text;
        first = false;
    };
    (one(args), ...);
    return out;
}

// Printf with the verbs %s, %d, %v, %f (and %%); values beyond the verbs are
// appended Go style, missing values print %!v(MISSING).
std::string format_list(std::string_view fmt, const std::string* values, size_t n);
template <class... A>
std::string printf(std::string_view fmt, const A&... args) {
    std::string values[sizeof...(A) + 1] = {to_text(args)...};
    return format_list(fmt, values, sizeof...(A));
}
}  // namespace logdetail

template <class... A>
void PrintInfo(const A&... args) {
    logdetail::enqueue("INFO", " " + logdetail::print(args...));
}
template <class... A>
void PrintInfof(std::string_view fmt, const A&... args) {
    logdetail::enqueue("INFO", logdetail::printf(fmt, args...));
}
template <class... A>
void PrintError(const A&... args) {
    logdetail::enqueue("ERROR", " " + logdetail::print(args...));
}
template <class... A>
void PrintErrorf(std::string_view fmt, const A&... args) {
    logdetail::enqueue("ERROR", logdetail::printf(fmt, args...));
}
template <class... A>
void PrintCriticalf(std::string_view fmt, const A&... args) {
    logdetail::enqueue("CRITICAL", logdetail::printf(fmt, args...));
}

}  // namespace tolva::helpers
