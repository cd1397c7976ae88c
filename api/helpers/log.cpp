/*
 * Turns log messages into single timestamped lines and queues them for one background thread,
 * which appends them to a size-limited file or, while no file is open, to standard error. Callers
 * escape and format on their own thread; the writer takes the queue in batches and does the
 * opening, writing, rotation and pruning outside the queue lock, so slow disk work does not hold
 * up a caller. A switch of file travels through the same queue as the lines, which keeps the two
 * in order. Counters under the same mutex let a flush wait for what was queued before it. Until
 * SetupLogger has queued a file, lines go to standard error.
 */
#include "api/helpers/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/helpers/files.h"

namespace tolva::helpers {

namespace {

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

// Formats the current local time with fmt. With millis, the milliseconds go right behind the n
// characters strftime wrote, rounded down: 7999 microseconds give ".007".
std::string local_stamp(const char* fmt, bool millis) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    char buf[48];
    size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    if (millis) std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    return buf;
}

struct Target {
    std::string dir, stem, ext;  // logs folder with slash, "Tolva", ".log"
    int64_t max_bytes = 0;
    // Number of rotated files to keep; prune() treats a negative value as 0, which keeps none.
    int backups = 0;
};

struct Entry {
    std::string line;              // with a target: the new file's first line
    std::optional<Target> target;  // set: switch to this file from here on
};

// One writer thread drains the queue; callers only format and enqueue.
class Logger {
  public:
    static Logger& get() {
        static Logger* l = [] {
            auto* p = new Logger;  // never destroyed: threads may log until the very end
            // Holding mu_ across the fork keeps any other thread from being halfway through a
            // queue change when the child's copy is made, and leaves both processes with a mutex
            // they can unlock.
            pthread_atfork([] { get().mu_.lock(); }, [] { get().mu_.unlock(); },
                           [] {
                               // The writer does not exist in a forked child; a new one starts on demand.
                               get().running_ = false;
                               get().mu_.unlock();
                           });
            // The writer is detached and nobody joins it, so lines still queued at exit would be
            // lost without this flush.
            std::atexit([] { FlushLog(); });
            return p;
        }();
        return *l;
    }

    // Never waits for the disk: the entry is queued under the lock and the writer woken. The first
    // push also starts the writer, as does the first one in a forked child.
    void push(Entry e) {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(e));
        ++enqueued_;
        start_locked();
        cv_.notify_all();
    }

    // Blocks until everything queued before the call has been handed to the file and the sync step
    // has run. The line count alone would not do, because written_ may already be high enough
    // while no sync has followed; the ticket forces one more round of the writer even with an
    // empty queue.
    void flush() {
        std::unique_lock lk(mu_);
        // Nothing was ever queued for this process's writer, so there is no reason to start a
        // thread just to wait for it.
        if (!running_ && queue_.empty()) return;
        start_locked();
        uint64_t want = enqueued_;
        uint64_t ticket = ++sync_requested_;
        cv_.notify_all();
        done_cv_.wait(lk, [&] { return written_ >= want && sync_done_ >= ticket; });
    }

    std::string path() {
        std::lock_guard lk(mu_);
        return path_;
    }

  private:
    // The caller must hold mu_, otherwise two threads could both see running_ false and start two
    // writers on the same file.
    void start_locked() {
        if (running_) return;
        running_ = true;
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return !queue_.empty() || sync_requested_ != sync_done_; });
            std::deque<Entry> batch;
            batch.swap(queue_);
            // Read under the same lock as the swap: the lines queued before these flush requests
            // are then in this batch or an earlier one. A request arriving later gets a higher
            // ticket and another round.
            uint64_t sync_ticket = sync_requested_;
            // Lets callers queue while the disk is busy. It is also required by open(), which
            // locks mu_ itself and would deadlock otherwise.
            lk.unlock();
            for (auto& e : batch) {
                // The switch comes before the entry's own line, so that line lands in the new file
                // and earlier entries in the old one.
                if (e.target) open(std::move(*e.target));
                if (!e.line.empty()) write(e.line);
            }
            if (fd_ >= 0 && sync_ticket != sync_done_) ::fsync(fd_);
            lk.lock();
            // Advanced only after the writes and the sync, since flush() takes these counters as
            // proof that both are over.
            written_ += batch.size();
            sync_done_ = sync_ticket;
            done_cv_.notify_all();
        }
    }

    std::string current() const { return target_.dir + target_.stem + target_.ext; }

    // Runs on the writer thread without mu_ held. On failure fd_ stays -1, path_ becomes empty and
    // later lines go to standard error.
    void open(Target t) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        target_ = std::move(t);
        // A limit of zero or less means the default of 100 MiB, 104857600 bytes.
        if (target_.max_bytes <= 0) target_.max_bytes = int64_t(100) << 20;
        std::string p = current();
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        struct stat st {};
        // The file is appended to, so what earlier runs left in it counts towards the limit.
        size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_size : 0;
        std::lock_guard lk(mu_);
        // path_ is the one piece of the file's state that other threads read, hence the lock and
        // the copy beside target_.
        path_ = fd_ >= 0 ? p : std::string();
    }

    void write(const std::string& line) {
        if (fd_ < 0) {
            (void)!::write(STDERR_FILENO, line.data(), line.size());
            return;
        }
        // Rotates before the line that would cross the limit, so lines are not split between
        // files. An empty file takes a line of any length; rotating it would gain no room.
        if (size_ > 0 && size_ + static_cast<int64_t>(line.size()) > target_.max_bytes) rotate();
        // rotate() may have failed to open the new file; the second call then takes the standard
        // error branch.
        if (fd_ < 0) return write(line);
        size_t off = 0;
        while (off < line.size()) {
            auto n = ::write(fd_, line.data() + off, line.size() - off);
            if (n <= 0) return;  // write errors of the log are not reported
            off += static_cast<size_t>(n);
        }
        size_ += static_cast<int64_t>(line.size());
    }

    // Moves the file aside under its rotation time (local), starts a new one
    // and keeps only the newest backups.
    void rotate() {
        ::close(fd_);
        fd_ = -1;
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::string backup;
        // Steps on by a millisecond until the name is free, so an earlier backup is not
        // overwritten. The carry reaches the seconds: at 999 ms a bump of 1 gives the next second
        // and ms 0.
        for (int bump = 0;; ++bump) {
            time_t secs = tv.tv_sec + (tv.tv_usec / 1000 + bump) / 1000;
            int ms = static_cast<int>((tv.tv_usec / 1000 + bump) % 1000);
            std::tm tm{};
            localtime_r(&secs, &tm);
            char buf[48];
            size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
            std::snprintf(buf + n, sizeof buf - n, ".%03d", ms);
            backup = target_.dir + target_.stem + "-" + buf + target_.ext;
            struct stat st {};
            if (::stat(backup.c_str(), &st) != 0) break;
        }
        ::rename(current().c_str(), backup.c_str());
        std::string p = current();
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        size_ = 0;
        prune();
    }

    void prune() {
        std::vector<std::string> olds;
        if (DIR* d = ::opendir(target_.dir.c_str())) {
            std::string head = target_.stem + "-";
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                // name-YYYY-MM-DDTHH-MM-SS.mmm.ext
                if (n.size() == head.size() + 23 + target_.ext.size() && n.starts_with(head) &&
                    n.ends_with(target_.ext) && n[head.size() + 10] == 'T')
                    olds.push_back(n);
            }
            ::closedir(d);
        }
        // The stamps have fixed width and run from year to millisecond, so descending text order
        // is newest first. With backups 3, the entries from index 3 on are deleted.
        std::sort(olds.begin(), olds.end(), std::greater<>());
        for (size_t i = static_cast<size_t>(std::max(target_.backups, 0)); i < olds.size(); ++i)
            ::unlink((target_.dir + olds[i]).c_str());
    }

    std::mutex mu_;
    std::condition_variable cv_, done_cv_;
    std::deque<Entry> queue_;
    bool running_ = false;
    // Running totals that only grow. A difference between sync_requested_ and sync_done_ wakes the
    // writer even when the queue is empty.
    uint64_t enqueued_ = 0, written_ = 0, sync_requested_ = 0, sync_done_ = 0;
    std::string path_;
    // Writer thread only:
    Target target_;
    int fd_ = -1;
    int64_t size_ = 0;
};

std::mutex g_name_mu;
std::string g_name, g_version;

}  // namespace

namespace logdetail {

// Bytes of a UTF-8 text that break or hide lines: C0 controls and DEL, the
// C1 controls (U+0080..U+009F) and the line and paragraph separators
// (U+2028, U+2029). Answers the length of the sequence at i, 0 when it is
// harmless.
size_t unsafe_at(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) return 1;
    if (b == 0xc2 && i + 1 < s.size()) {
        auto n = static_cast<unsigned char>(s[i + 1]);
        if (n >= 0x80 && n <= 0x9f) return 2;
    }
    // Both separators are three bytes starting e2 80; the last byte is a8 for U+2028 and a9 for
    // U+2029.
    if (b == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        auto n = static_cast<unsigned char>(s[i + 2]);
        if (n == 0xa8 || n == 0xa9) return 3;
    }
    return 0;
}

// Cut at most `max` bytes, backing off to the start of a UTF-8 character.
size_t cut_point(std::string_view s, size_t max) {
    if (s.size() <= max) return s.size();
    // The text is longer than max here, so s[n] exists. It is the first byte left out: if it
    // continues a character, the cut moves back to that character's start.
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
    return n;
}

std::string clip(std::string_view text) {
    if (text.size() <= kMaxOutsideValue) return std::string(text);
    std::string out(text.substr(0, cut_point(text, kMaxOutsideValue)));
    out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Makes a message safe to store as one line by writing line-breaking characters as visible
// escapes. A short message without any is returned unchanged.
std::string one_line(std::string text) {
    bool clean = true;
    for (size_t i = 0; i < text.size() && clean; ++i) clean = unsafe_at(text, i) == 0;
    if (clean && text.size() <= kMaxLogMessage) return text;
    std::string out;
    out.reserve(std::min(text.size(), kMaxLogMessage) + 16);
    static constexpr char kHex[] = "0123456789abcdef";
    size_t i = 0;
    for (; i < text.size() && out.size() < kMaxLogMessage; ++i) {
        size_t n = unsafe_at(text, i);
        if (n == 0) {
            out += text[i];
            continue;
        }
        auto b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (n == 1) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            // The code point: C1 controls are U+0080 + the second byte's low bits.
            unsigned cp = n == 2 ? static_cast<unsigned char>(text[i + 1])
                                 : 0x2000 + (static_cast<unsigned char>(text[i + 2]) - 0x80);
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
            i += n - 1;
        }
    }
    // Input left over means the limit ended the loop. An escape may have carried out past it, so
    // it is trimmed before the note with the original size is added.
    if (i < text.size()) {
        out.resize(cut_point(out, kMaxLogMessage));
        out += "... (cut, " + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

// A line of the log: its time, level and message.
std::string log_line(std::string_view level, std::string message) {
    message = one_line(std::move(message));
    std::string line = local_stamp("%Y/%m/%d %H:%M:%S", false);
    line.reserve(line.size() + level.size() + message.size() + 3);
    line += ' ';
    line += level;
    line += '\t';
    line += message;
    line += '\n';
    return line;
}

void enqueue(std::string_view level, std::string message) {
    Logger::get().push(Entry{log_line(level, std::move(message)), std::nullopt});
}

// Fills a printf-style format from values that are text already. Too few or too many values do not
// fail but show in the result, as "%!d(MISSING)" or "%!(EXTRA a, b)".
std::string format_list(std::string_view fmt, const std::string* values, size_t n) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            out += c;
            continue;
        }
        if (fmt[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %[flags][width][.precision]verb
        size_t j = i + 1;
        bool left = false;
        while (j < fmt.size() && std::string_view("-+ #0").find(fmt[j]) != std::string_view::npos) {
            // Only '-' has an effect; the other flags are skipped over.
            left = left || fmt[j] == '-';
            ++j;
        }
        size_t width = 0;
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') width = width * 10 + (fmt[j++] - '0');
        int precision = -1;
        if (j < fmt.size() && fmt[j] == '.') {
            precision = 0;
            ++j;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9')
                precision = precision * 10 + (fmt[j++] - '0');
        }
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char verb = fmt[j];
        i = j;
        if (next >= n) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        std::string text = values[next++];
        // The value is reformatted only if all of it reads as a number, otherwise it stays as
        // given. "%6.2f" with "3.14159" gives "3.14", then two spaces in front.
        if (verb == 'f' || verb == 'F') {
            double d = 0;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec == std::errc() && p == text.data() + text.size()) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, d);
                text = buf;
            }
        } else if (verb == 'q') {
            text = '"' + text + '"';
        }
        if (text.size() < width) {
            std::string pad(width - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    if (next < n) {
        out += "%!(EXTRA ";
        for (size_t k = next; k < n; ++k) {
            if (k > next) out += ", ";
            out += values[k];
        }
        out += ')';
    }
    return out;
}

}  // namespace logdetail

void SetupLogger(const std::string& name, const std::string& version, int max_size_mb, int backups) {
    {
        std::lock_guard lk(g_name_mu);
        g_name = name;
        g_version = version;
    }
    std::string n, v;
    {
        std::lock_guard lk(g_name_mu);
        n = g_name;
        v = g_version;
    }
    std::string started = logdetail::log_line(
        "INFO", logdetail::printf("PROGRAM STARTED: %s Version: %s OS:%s-%s ", n, v, "linux", kArch));
    // The file and its first line in one entry: a line another thread logs
    // meanwhile comes after the start line, never before it.
    std::optional<Target> target;
    // Without a base path the target stays unset, and the start line goes wherever the log is
    // going at that point.
    if (auto base = GetBasePath()) {
        std::string dir = *base + "logs/";
        ::mkdir(dir.c_str(), 0755);
        target = Target{dir, name, ".log", int64_t(max_size_mb) << 20, backups};
    }
    Logger::get().push(Entry{std::move(started), std::move(target)});
}

void FlushLog() {
    Logger::get().flush();
}

std::string LogFilePath() {
    // path_ is set when the writer reaches the queued switch, so without the flush a call right
    // after SetupLogger could still see the old path.
    FlushLog();
    return Logger::get().path();
}

}  // namespace tolva::helpers
