#include "api/services/kept_answers.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/helpers/dates.h"
#include "api/helpers/memory.h"
#include "api/models/api_result.h"
#include "api/models/token.h"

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
constexpr auto kAgain = std::chrono::seconds(10);
constexpr size_t kAskedAtMost = 256;
// Memory for two answers of the longest lists measured (about 30 MB of
// text each, in blocks of up to 4 MB that they do not quite fill).
constexpr size_t kBudget = 72u << 20;

struct Entry {
    std::weak_ptr<db::Database> db;
    uint64_t writes = 0;  // the handle's count of writes before the read began
    Clock::time_point began;
    uint64_t serial = 0;  // the keeper filling it
    std::shared_ptr<SignedResult> result;  // empty while being kept
    size_t bytes = 0;
};

struct Kept {
    std::mutex mu;
    std::unordered_map<std::string, Entry> entries;
    // When each request was last answered by reading: an answer is kept only
    // for a request asked again within kAgain. Keeping copies the answer
    // (tens of megabytes into memory mapped for it), which a list opened
    // once should not pay for.
    std::unordered_map<std::string, Clock::time_point> asked;
    size_t bytes = 0;  // of kept answers and those being kept
    uint64_t serials = 0;
    size_t sent_kept = 0, waited = 0, waited_in_vain = 0;
    // Told whenever a keeper has kept its answer or let it go.
    std::condition_variable settled;
};

// Never destroyed: the trimmer's thread may drop entries until the process ends.
Kept& TheKept() {
    static Kept* kept = new Kept;
    return *kept;
}

bool Stale(const Entry& e, Clock::time_point now) {
    return e.result && (now - e.began >= Life() || e.db.expired());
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

void DropStale() {
    Kept& k = TheKept();
    std::vector<std::shared_ptr<SignedResult>> dropped;  // freed after the lock
    std::lock_guard lock(k.mu);
    TakeStale(k, Clock::now(), dropped);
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

// Memory for the text of kept answers, taken from the system in blocks that
// it may back with huge pages: tens of megabytes copied into memory taken
// anew would otherwise be faulted in 4 KB at a time (measured on a virtual
// machine: 90 ms for 30 MB, against 5 ms in huge pages). Given back to the
// system when destroyed, whichever thread does it.
class TextBlocks {
  public:
    TextBlocks() = default;
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;
    ~TextBlocks() {
        for (const Block& b : blocks_) ::munmap(b.base, b.size);
    }

    // The bytes a copy of `bytes` more would map: 0 when they fit.
    size_t more_for(size_t bytes) const { return fitting(bytes) < blocks_.size() ? 0 : next_size(bytes); }

    // `text` copied in; empty when the system gives no more memory.
    std::string_view copy(std::string_view text) {
        current_ = fitting(text.size());
        if (current_ == blocks_.size() && !add(text.size())) return {};
        Block& b = blocks_[current_];
        char* at = b.base + b.used;
        std::memcpy(at, text.data(), text.size());
        b.used += text.size();
        return {at, text.size()};
    }

    // Every block free again, for the next answer.
    void clear() {
        for (Block& b : blocks_) b.used = 0;
        current_ = 0;
    }

    size_t mapped() const {
        size_t bytes = 0;
        for (const Block& b : blocks_) bytes += b.size;
        return bytes;
    }

  private:
    // Blocks double from kFirst to kLargest: a list of a few hundred
    // kilobytes maps no more than about twice its size. Those of huge-page
    // size or more lie on huge-page bounds and are advised to use them.
    static constexpr size_t kFirst = size_t(256) << 10;
    static constexpr size_t kLargest = size_t(4) << 20;
    static constexpr size_t kHuge = size_t(2) << 20;
    static constexpr size_t kPage = 4096;
    struct Block {
        char* base;
        size_t size, used;
    };

    // The first block from current_ on with room for `bytes`; the count of
    // blocks when none has.
    size_t fitting(size_t bytes) const {
        size_t i = current_;
        while (i < blocks_.size() && blocks_[i].size - blocks_[i].used < bytes) ++i;
        return i;
    }

    // The size of the next block, for at least `least` bytes.
    size_t next_size(size_t least) const {
        const size_t size =
            std::max(least, blocks_.empty() ? kFirst : std::min(blocks_.back().size * 2, kLargest));
        const size_t unit = size >= kHuge ? kHuge : kPage;
        return (size + unit - 1) / unit * unit;
    }

    bool add(size_t least) {
        const size_t size = next_size(least);
        const size_t slack = size >= kHuge ? kHuge : 0;  // to move it onto huge-page bounds
        void* mapped = ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return false;
        auto* raw = static_cast<char*>(mapped);
        char* base = raw;
        if (slack > 0) {
            base += (kHuge - reinterpret_cast<uintptr_t>(raw) % kHuge) % kHuge;
            if (base > raw) ::munmap(raw, static_cast<size_t>(base - raw));
            if (char* end = base + size; end < raw + size + slack)
                ::munmap(end, static_cast<size_t>(raw + size + slack - end));
            ::madvise(base, size, MADV_HUGEPAGE);  // advice: ordinary pages where refused
        }
        blocks_.push_back({base, size, 0});
        current_ = blocks_.size() - 1;
        return true;
    }

    std::vector<Block> blocks_;
    size_t current_ = 0;  // blocks before it are full
};

// Copies the answer's pieces while it is sent and keeps it once signed.
// The copies go into the memory of the answer it replaces when no one sends
// that any more.
class Keeper final : public ResultCopy {
  public:
    // `reserved`: the budget taken for `memory` as it is.
    Keeper(std::string key, uint64_t serial, std::shared_ptr<TextBlocks> memory, size_t reserved)
        : key_(std::move(key)), serial_(serial), memory_(std::move(memory)), reserved_(reserved) {
        result_->memory = memory_;
    }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    ~Keeper() override {
        if (settled_) return;
        Kept& k = TheKept();
        std::lock_guard lock(k.mu);
        LetGo(k);
    }

    void piece(std::string_view text) override {
        if (settled_ || text.empty()) return;
        if (const size_t more = memory_->more_for(text.size()); more > 0) {
            Kept& k = TheKept();
            std::lock_guard lock(k.mu);
            if (k.bytes + more > kBudget) {
                LetGo(k);  // past the budget: sent, not kept
                return;
            }
            k.bytes += more;
            reserved_ += more;
        }
        const std::string_view copied = memory_->copy(text);
        if (copied.empty()) {
            Kept& k = TheKept();
            std::lock_guard lock(k.mu);
            return LetGo(k);
        }
        result_->pieces.push_back(copied);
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
        settled_ = true;
        k.settled.notify_all();
    }

  private:
    // Under the lock: gives the budget back and the entry up, and tells
    // those waiting for it.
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
    std::shared_ptr<TextBlocks> memory_;
    std::shared_ptr<SignedResult> result_ = std::make_shared<SignedResult>();
    size_t reserved_;  // of the budget, for the memory mapped
    bool settled_ = false;  // kept or let go
};

// Waits until `deadline` for the answer that keeper `serial` keeps under
// `key`; none when it was let go or is not ready by then.
std::shared_ptr<const SignedResult> AwaitKept(const std::string& key, uint64_t serial,
                                              Clock::time_point deadline) {
    Kept& k = TheKept();
    std::unique_lock lock(k.mu);
    std::shared_ptr<const SignedResult> kept;
    k.settled.wait_until(lock, deadline, [&] {
        auto it = k.entries.find(key);
        if (it == k.entries.end() || it->second.serial != serial) return true;
        kept = it->second.result;
        return kept != nullptr;
    });
    ++(kept ? k.waited : k.waited_in_vain);
    return kept;
}

}  // namespace

void AnswerLong(const api::Request& req, api::Response& w, std::shared_ptr<void> hold,
                const std::shared_ptr<db::Database>& db,
                std::function<db::Status(db::Conn&, json::Writer&)> write) {
    static std::once_flag registered;
    std::call_once(registered, [] { helpers::DropBeforeTrimming(&DropStale); });

    std::string key = KeyOf(req, *db);
    // Taken before the read begins: what the read sees is not older.
    const uint64_t writes = db->writes();
    const auto now = Clock::now();
    models::StreamOptions options{.copy = nullptr, .digest_beside = true};
    std::vector<std::shared_ptr<SignedResult>> dropped;  // freed after the lock
    uint64_t awaited = 0;  // the keeper whose answer this request waits for
    Clock::time_point deadline;
    {
        Kept& k = TheKept();
        std::lock_guard lock(k.mu);
        auto it = k.entries.find(key);
        std::shared_ptr<SignedResult> replaced;
        if (it != k.entries.end()) {
            Entry& e = it->second;
            const bool current = e.writes == writes && now - e.began < Life() && e.db.lock() == db;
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
                deadline = e.began + Life();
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
            // The replaced answer's memory, when no one sends it any more
            // and no one else holds that memory.
            std::shared_ptr<TextBlocks> memory;
            size_t reserved = 0;
            if (replaced && replaced.use_count() == 1 && replaced->memory.use_count() == 1) {
                auto blocks = std::static_pointer_cast<TextBlocks>(replaced->memory);
                if (k.bytes + blocks->mapped() <= kBudget) {
                    replaced->memory.reset();
                    replaced->pieces.clear();
                    blocks->clear();
                    reserved = blocks->mapped();
                    k.bytes += reserved;
                    memory = std::move(blocks);
                }
            }
            if (!memory) memory = std::make_shared<TextBlocks>();
            const uint64_t serial = ++k.serials;
            k.entries.emplace(key, Entry{db, writes, now, serial, nullptr, 0});
            options.copy = std::make_shared<Keeper>(std::move(key), serial, std::move(memory), reserved);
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

std::chrono::milliseconds SetKeptAnswerLife(std::chrono::milliseconds life) {
    return std::chrono::milliseconds(life_ms.exchange(life.count()));
}

KeptAnswersNow KeptAnswers() {
    Kept& k = TheKept();
    std::lock_guard lock(k.mu);
    KeptAnswersNow now{
        .bytes = k.bytes, .sent_kept = k.sent_kept, .waited = k.waited, .waited_in_vain = k.waited_in_vain};
    for (const auto& [key, e] : k.entries) ++(e.result ? now.answers : now.being_kept);
    return now;
}

}  // namespace tolva::services::crud
