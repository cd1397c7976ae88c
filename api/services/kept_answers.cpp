#include "api/services/kept_answers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/helpers/dates.h"
#include "api/models/api_result.h"
#include "api/models/token.h"
#include "api/services/serve.h"

namespace tolva::services::crud {

namespace {

using Clock = std::chrono::steady_clock;
using models::APIResult;
using models::ResultCopy;
using models::SignedResult;

std::atomic<int64_t> life_ms{1000};
Clock::duration Life() {
    return std::chrono::milliseconds(life_ms.load(std::memory_order_relaxed));
}
// The clock of kept answers' lives and of the asks again: steady, moved
// ahead by tests, or held by them where it stands (the steady clock's count
// when held, else 0).
std::atomic<int64_t> ahead_ms{0};
std::atomic<Clock::rep> held_at{0};
Clock::time_point Now() {
    const Clock::rep held = held_at.load(std::memory_order_relaxed);
    return (held != 0 ? Clock::time_point(Clock::duration(held)) : Clock::now()) +
           std::chrono::milliseconds(ahead_ms.load(std::memory_order_relaxed));
}
// How long a request waits for the same answer being kept: under load a
// long list takes seconds to read, write and sign, and making another costs
// more than waiting for it.
std::atomic<int64_t> wait_ms{5000};
Clock::duration Wait() {
    return std::chrono::milliseconds(wait_ms.load(std::memory_order_relaxed));
}
constexpr auto kAgain = std::chrono::seconds(10);
constexpr size_t kAskedAtMost = 256;
// Memory for the answers of the longest lists measured (about 30 MB of
// text each, in the writer's pieces, which have room for half as much again).
constexpr size_t kBudget = 72u << 20;

struct Entry {
    std::weak_ptr<db::Database> db;
    uint64_t writes = 0;                   // the file's version before the read began
    Clock::time_point complete;            // when it was kept whole and signed
    uint64_t serial = 0;                   // the keeper filling it
    std::shared_ptr<SignedResult> result;  // empty while being kept
    size_t bytes = 0;
};

// The buffers of kept pieces that no answer holds any more, written into
// again by the next answer kept: a list of 30 MB written into fresh memory
// faults in every page of it, which costs as much as writing it. They go
// once none has been taken for kSpareLife, by a thread of their own, so that
// an idle server holds none.
constexpr auto kSpareLife = std::chrono::seconds(3);
class Spares {
  public:
    // A buffer with room for `room` bytes, empty.
    std::string take(size_t room) {
        std::string out;
        {
            std::lock_guard lock(mu_);
            used_ = Clock::now();
            for (size_t i = buffers_.size(); i-- > 0;)
                if (buffers_[i].capacity() >= room) {
                    out = std::move(buffers_[i]);
                    buffers_[i] = std::move(buffers_.back());
                    buffers_.pop_back();
                    bytes_ -= out.capacity();
                    break;
                }
        }
        if (out.capacity() < room) out.reserve(room);
        return out;
    }

    // Takes the buffer of a piece no answer holds any more, within the
    // budget of kept answers.
    void give(std::string&& text) noexcept {
        try {
            text.clear();
            std::lock_guard lock(mu_);
            if (bytes_ + text.capacity() > kBudget) return;
            bytes_ += text.capacity();
            buffers_.push_back(std::move(text));
            used_ = Clock::now();
            cv_.notify_one();
        } catch (...) {
            // No room to note it: the buffer is freed.
        }
    }

    size_t bytes() {
        std::lock_guard lock(mu_);
        return bytes_;
    }

    // Frees the buffers once none has been taken or given for kSpareLife.
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            if (buffers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, used_ + kSpareLife) == std::cv_status::no_timeout) continue;
            if (Clock::now() - used_ < kSpareLife) continue;
            std::vector<std::string> dropped;
            dropped.swap(buffers_);
            bytes_ = 0;
            lock.unlock();
            dropped.clear();
            lock.lock();
        }
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> buffers_;
    size_t bytes_ = 0;
    Clock::time_point used_;
};

// Never destroyed: its thread frees the buffers until the process ends.
Spares& TheSpares() {
    static Spares* spares = [] {
        auto* s = new Spares;
        std::thread([s] { s->run(); }).detach();
        return s;
    }();
    return *spares;
}

struct Kept {
    std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
    // When each request was last answered by reading: an answer is kept only
    // for a request asked again within kAgain. A kept answer holds its
    // memory (tens of megabytes) for its life, which a list opened once
    // should not pay for.
    std::unordered_map<std::string, Clock::time_point> asked;
    size_t bytes = 0;  // of kept answers and those being kept
    uint64_t serials = 0;
    size_t sent_kept = 0, waited = 0, waited_in_vain = 0, waiting = 0;
    // Told whenever a keeper has kept its answer or let it go, and when the
    // life of kept answers changes.
    std::condition_variable settled;
};

// Never destroyed: its thread drops stale entries until the process ends.
Kept& TheKept() {
    static Kept* kept = new Kept;
    return *kept;
}

bool Stale(const Entry& e, Clock::time_point now) {
    return e.result && (now - e.complete >= Life() || e.db.expired());
}

// Takes the stale entries out (under the lock); their answers go to
// `dropped`, to be freed outside it.
void TakeStale(Kept& k, Clock::time_point now, std::vector<std::shared_ptr<SignedResult>>& dropped) {
    for (auto it = k.entries.begin(); it != k.entries.end();) {
        if (Stale(it->second, now)) {
            k.bytes -= it->second.bytes;
            dropped.push_back(std::move(it->second.result));
            it = k.entries.erase(it);
        } else {
            ++it;
        }
    }
}

// Lets every kept answer go once it is stale, whether or not another long
// list is asked for: their memory goes back to the allocator, which hands it
// back to the system within seconds.
void DropWhenStale() {
    Kept& k = TheKept();
    std::unique_lock lock(k.mu);
    for (;;) {
        auto next = Clock::time_point::max();
        for (const auto& [key, e] : k.entries)
            if (e.result) next = std::min(next, e.db.expired() ? Now() : e.complete + Life());
        if (next == Clock::time_point::max())
            k.settled.wait(lock);
        else
            k.settled.wait_for(lock, next - Now());
        std::vector<std::shared_ptr<SignedResult>> dropped;  // freed after the lock
        TakeStale(k, Now(), dropped);
        lock.unlock();
        dropped.clear();
        lock.lock();
    }
}

// The request as a key: the file, the user, the day (lists fall back on
// it), the path and every query value, each length-prefixed.
std::string KeyOf(const api::Request& req, const db::Database& db) {
    std::string key;
    auto add = [&](std::string_view part) {
        key += std::to_string(part.size());
        key += ':';
        key += part;
    };
    add(db.path());
    add(models::GetUserFromContext(req));
    add(helpers::GetCurrentDate());
    add(req.path);
    for (const auto& [name, value] : req.query) {
        add(name);
        add(value);
    }
    return key;
}

// Keeps the answer's pieces themselves (shared with the stream that sends
// them, never copied) and the answer once signed, within the budget.
class Keeper final : public ResultCopy {
  public:
    Keeper(std::string key, uint64_t serial) : key_(std::move(key)), serial_(serial) {}
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    ~Keeper() override {
        if (settled_) return;
        Kept& k = TheKept();
        std::lock_guard lock(k.mu);
        LetGo(k);
    }

    bool keeping() const override { return !settled_; }

    std::shared_ptr<const std::string> piece(std::string& text) override {
        if (settled_ || text.empty()) return nullptr;
        const size_t room = text.capacity();
        {
            Kept& k = TheKept();
            std::lock_guard lock(k.mu);
            if (k.bytes + room > kBudget) {  // past the budget: sent, not kept
                LetGo(k);
                return nullptr;
            }
            k.bytes += room;
            reserved_ += room;
        }
        // Its buffer goes back to the spares once no answer holds it.
        std::shared_ptr<const std::string> kept(new std::string(std::move(text)), [](const std::string* p) {
            TheSpares().give(std::move(*const_cast<std::string*>(p)));
            delete p;
        });
        text = TheSpares().take(room);
        result_->pieces.push_back(kept);
        return kept;
    }

    void signed_as(const std::string& signature) override {
        if (settled_ || signature.empty()) return;
        result_->signature = signature;
        Kept& k = TheKept();
        std::lock_guard lock(k.mu);
        auto it = k.entries.find(key_);
        if (it == k.entries.end() || it->second.serial != serial_) return LetGo(k);
        it->second.result = std::move(result_);
        it->second.bytes = reserved_;
        it->second.complete = Now();
        settled_ = true;
        k.settled.notify_all();
    }

  private:
    // Under the lock: gives the budget back and the entry up, and tells
    // those waiting for it. The pieces go once the stream lets them go too.
    void LetGo(Kept& k) {
        k.bytes -= reserved_;
        reserved_ = 0;
        result_.reset();
        if (auto it = k.entries.find(key_); it != k.entries.end() && it->second.serial == serial_)
            k.entries.erase(it);
        settled_ = true;
        k.settled.notify_all();
    }

    std::string key_;
    uint64_t serial_;
    std::shared_ptr<SignedResult> result_ = std::make_shared<SignedResult>();
    size_t reserved_ = 0;   // of the budget, for the pieces kept
    bool settled_ = false;  // kept or let go
};

// Waits until `deadline` for the answer that keeper `serial` keeps under
// `key`; none when it was let go or is not ready by then.
std::shared_ptr<const SignedResult> AwaitKept(const std::string& key, uint64_t serial,
                                              Clock::time_point deadline) {
    Kept& k = TheKept();
    std::unique_lock lock(k.mu);
    std::shared_ptr<const SignedResult> kept;
    ++k.waiting;
    k.settled.wait_until(lock, deadline, [&] {
        auto it = k.entries.find(key);
        if (it == k.entries.end() || it->second.serial != serial) return true;
        kept = it->second.result;
        return kept != nullptr;
    });
    --k.waiting;
    ++(kept ? k.waited : k.waited_in_vain);
    return kept;
}

// The short answers kept per file version, by name: the database they were
// read from and the version its snapshot began at (see AnswerPerVersion).
struct PerVersion {
    struct Answer {
        std::string result, signature;
    };
    struct Entry {
        std::string name;
        std::weak_ptr<db::Database> db;
        uint64_t version = 0;
        std::shared_ptr<const Answer> answer;
    };
    std::mutex mu;
    std::vector<Entry> entries;  // a few routes
    Entry* find(std::string_view name) {
        for (auto& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    }
};

// Never destroyed: answers may be asked for while the process ends.
PerVersion& ThePerVersion() {
    static PerVersion* kept = new PerVersion;
    return *kept;
}

}  // namespace

void AnswerPerVersion(api::Response& w, std::string_view name, const std::shared_ptr<db::Database>& db,
                      const std::function<db::Status(db::Conn&, json::Writer&)>& write) {
    PerVersion& kept = ThePerVersion();
    // The file as it is now: an answer read from a snapshot that began at
    // this same version holds every commit there is.
    const uint64_t now = db->version();
    std::shared_ptr<const PerVersion::Answer> answer;
    {
        std::lock_guard lock(kept.mu);
        if (const auto* e = kept.find(name); e && e->version == now && e->db.lock() == db) answer = e->answer;
    }
    if (answer) return APIResult{}.SetSuccessSigned(w, answer->result, answer->signature);
    // The version the read's snapshot began at: what it sees was committed
    // by then or later, so the answer is current while the file's version is
    // still that one. A snapshot kept from an earlier read counts by its own.
    uint64_t read_at = 0;
    bool keep = false;
    auto text = db->read([&](db::Conn& c) -> db::Result<std::string> {
        keep = !c.in_write_transaction();
        read_at = c.read_mark.version;
        json::Writer out;
        auto written = write(c, out);
        // The writer's own error stopped the writing: it is the one answered.
        if (!out.ok()) return Fail(out.error());
        TRY(std::move(written));
        return out.take();
    });
    if (!text) return Refuse(w, text.error());
    std::string signature = models::md5_hex(*text);
    auto made = std::make_shared<const PerVersion::Answer>(
        PerVersion::Answer{.result = std::move(*text), .signature = std::move(signature)});
    if (keep) {
        std::lock_guard lock(kept.mu);
        PerVersion::Entry* e = kept.find(name);
        if (!e) e = &kept.entries.emplace_back(PerVersion::Entry{.name = std::string(name)});
        e->db = db;
        e->version = read_at;
        e->answer = made;
    }
    APIResult{}.SetSuccessSigned(w, made->result, made->signature);
}

void AnswerLong(const api::Request& req, api::Response& w, std::shared_ptr<void> hold,
                const std::shared_ptr<db::Database>& db,
                std::function<db::Status(db::Conn&, json::Writer&)> write) {
    static std::once_flag reaper;
    std::call_once(reaper, [] { std::thread(DropWhenStale).detach(); });

    std::string key = KeyOf(req, *db);
    // Taken before the read begins: what the read sees is not older.
    const uint64_t writes = db->version();
    const auto now = Now();
    models::StreamOptions options{.copy = nullptr, .digest_beside = true};
    std::vector<std::shared_ptr<SignedResult>> dropped;  // freed after the lock
    uint64_t awaited = 0;                                // the keeper whose answer this request waits for
    Clock::time_point deadline;
    {
        Kept& k = TheKept();
        std::lock_guard lock(k.mu);
        auto it = k.entries.find(key);
        std::shared_ptr<SignedResult> replaced;
        if (it != k.entries.end()) {
            Entry& e = it->second;
            const bool current =
                e.writes == writes && (!e.result || now - e.complete < Life()) && e.db.lock() == db;
            if (e.result && current) {
                ++k.sent_kept;
                return APIResult{}.SendSigned(w, e.result);
            }
            if (e.result) {
                k.bytes -= e.bytes;
                replaced = std::move(e.result);
                k.entries.erase(it);
                it = k.entries.end();
            } else if (current) {
                // Being read, written and signed from a state as recent as
                // this request may see (pages open on a list all reload after
                // a change): wait for that answer rather than make another.
                awaited = e.serial;
                deadline = Clock::now() + Wait();
            }
        }
        TakeStale(k, now, dropped);
        const auto last = k.asked.find(key);
        const bool again = last != k.asked.end() && now - last->second < kAgain;
        if (k.asked.size() >= kAskedAtMost && last == k.asked.end())
            std::erase_if(k.asked, [&](const auto& a) { return now - a.second >= kAgain; });
        if (k.asked.size() < kAskedAtMost || last != k.asked.end()) k.asked[key] = now;
        // One request keeps a given answer at a time; the others send theirs.
        if (it == k.entries.end() && again) {
            const uint64_t serial = ++k.serials;
            k.entries.emplace(key, Entry{db, writes, {}, serial, nullptr, 0});
            options.copy = std::make_shared<Keeper>(std::move(key), serial);
        }
        dropped.push_back(std::move(replaced));
    }
    auto writer = [hold = std::move(hold), db, write = std::move(write)](json::Writer& out) {
        return db->read([&](db::Conn& c) { return write(c, out); });
    };
    if (awaited == 0) return APIResult{}.StreamSuccess(w, std::move(writer), std::move(options));
    // Waited for once the handler has let its reads go; an answer not kept
    // in time (its keeper's peer reads slowly, or went away) is made here.
    APIResult{}.SendSignedOr(
        w, [key = std::move(key), awaited, deadline] { return AwaitKept(key, awaited, deadline); },
        std::move(writer), std::move(options));
}

void MoveKeptAnswerClock(std::chrono::milliseconds ahead) {
    ahead_ms.fetch_add(ahead.count());
    Kept& k = TheKept();
    std::lock_guard lock(k.mu);
    k.settled.notify_all();  // the reaper's next wake-up moves
}

void HoldKeptAnswerClock(bool held) {
    held_at.store(held ? Clock::now().time_since_epoch().count() : 0);
    Kept& k = TheKept();
    std::lock_guard lock(k.mu);
    k.settled.notify_all();
}

std::chrono::milliseconds SetKeptAnswerWait(std::chrono::milliseconds wait) {
    return std::chrono::milliseconds(wait_ms.exchange(wait.count()));
}

std::chrono::milliseconds SetKeptAnswerLife(std::chrono::milliseconds life) {
    const auto before = std::chrono::milliseconds(life_ms.exchange(life.count()));
    Kept& k = TheKept();
    std::lock_guard lock(k.mu);
    k.settled.notify_all();  // the reaper's next wake-up moves
    return before;
}

KeptAnswersNow KeptAnswers() {
    Kept& k = TheKept();
    std::lock_guard lock(k.mu);
    KeptAnswersNow now{.bytes = k.bytes,
                       .spare_bytes = TheSpares().bytes(),
                       .waiting = k.waiting,
                       .sent_kept = k.sent_kept,
                       .waited = k.waited,
                       .waited_in_vain = k.waited_in_vain};
    for (const auto& [key, e] : k.entries) ++(e.result ? now.answers : now.being_kept);
    return now;
}

}  // namespace tolva::services::crud
