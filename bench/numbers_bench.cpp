// Numbers taken per second from one sequence by 8 concurrent writers, each
// number in a write transaction of its own as a document confirmation takes
// it. Baseline in the same run: the same writers each committing a bare write
// transaction that bumps one counter, so the ratio is the cost of reading,
// checking and formatting the sequence inside the transaction.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/services/core/number_sequence.h"

namespace {

namespace db = tolva::db;
namespace services = tolva::services;

// Each Run makes 8 x 250 = 2,000 calls, and the second run must yield that many distinct numbers
// for the program to exit with 0.
constexpr int kWriters = 8;
constexpr int kEach = 250;

// Runs `kWriters` threads, each calling `one` kEach times; seconds taken.
template <class F>
double Run(F&& one, std::atomic<int>& failures) {
    // The clock starts before the threads are created and stops after the last join, so both runs
    // carry the same thread overhead in their times.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&] {
            // A failed call is counted, not retried, and still takes up one of the kEach turns.
            // The one callable is shared by reference, so it must bear concurrent calls.
            for (int i = 0; i < kEach; ++i)
                if (!one()) ++failures;
        });
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    // mkdtemp overwrites the six trailing X characters in place, so the string must be writable
    // and afterwards holds the real directory name.
    std::string dir = (std::filesystem::temp_directory_path() / "tolva-numbers-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 1;
    auto opened = db::Database::open(dir + "/bench.db", "bench-key-0123456789abcdefghijklmnopqrstuv");
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().text.c_str());
        return 1;
    }
    auto& database = **opened;
    services::NumberSequence seq;
    seq.Name = "bench";
    seq.NumberStart = 1;
    seq.NumberEnd = 10000000;
    seq.CurrentNumber = 1;
    // The validity range has to include 2024-05-01, the date the writers pass to TakeNumber.
    seq.StartDate = "2000-01-01";
    seq.EndDate = "2099-12-31";
    seq.Prefix = "INV-[Y]-";
    seq.LeadingZeros = 6;
    auto setup = database.write([&](db::Conn& c) -> db::Status {
        if (auto m = db::migrate<services::NumberSequence>(c); !m) return std::unexpected(m.error());
        if (auto e = db::exec(c, "CREATE TABLE counter (id integer primary key, n integer)"); !e)
            return std::unexpected(e.error());
        // The baseline needs this row: without id 1 its UPDATE would match nothing, yet still
        // succeed.
        if (auto e = db::exec(c, "INSERT INTO counter (id, n) VALUES (1, 0)"); !e)
            return std::unexpected(e.error());
        return db::insert(c, seq);
    });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }

    std::atomic<int> failures{0};
    double bare = Run(
        [&] {
            return database
                .write([](db::Conn& c) { return db::exec(c, "UPDATE counter SET n = n + 1 WHERE id = 1"); })
                .has_value();
        },
        failures);

    std::mutex mu;
    std::set<std::string> numbers;
    double taking = Run(
        [&] {
            auto r = database.write([&](db::Conn& c) -> db::Result<std::string> {
                auto n = services::TakeNumber(c, seq.ID, "2024-05-01");
                if (!n) return std::unexpected(n.error().error);
                return n->Number;
            });
            if (!r) return false;
            // Locked only after the write has returned, so the mutex never spans a transaction,
            // and a number from a failed write is not recorded.
            std::lock_guard lock(mu);
            numbers.insert(*r);
            return true;
        },
        failures);

    // If the bare run takes 0.5 s and the other 1 s, the rates are 4,000 and 2,000 per second and
    // the ratio is 0.50.
    int total = kWriters * kEach;
    double bare_rate = total / bare, take_rate = total / taking;
    std::printf("writers: %d, transactions each: %d\n", kWriters, kEach);
    std::printf("bare write transactions/s: %.0f\n", bare_rate);
    std::printf("numbers taken/s:           %.0f\n", take_rate);
    std::printf("ratio (numbers / bare):    %.2f\n", take_rate / bare_rate);
    std::printf("distinct numbers: %zu of %d, failures: %d\n", numbers.size(), total, failures.load());
    database.close();
    std::filesystem::remove_all(dir);
    // The set drops repeats, so one number given out twice leaves 1,999 of 2,000 and exit code 1
    // even with no failures. The failure count covers both runs.
    return numbers.size() == static_cast<size_t>(total) && failures == 0 ? 0 : 1;
}
