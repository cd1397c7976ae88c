// The API under kept-alive load: 1, 8 and 90 clients each asking in turn for a
// department, creating one whose answer echoes the name sent, and sending a
// create the validation refuses; one request in four sends its head and body
// as separate segments. Prints requests per second, the answers that were not
// the expected envelope, and the ratio to a bare GET / of the same API under
// the same number of clients.
//
// Usage: bench_http_load_bench [seconds per run, default 5]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/start.h"
#include "bench/load_client.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
// Names the company that main opens and the one the admin token is issued for; the two have to
// agree.
constexpr const char* kAccount = "bench-http-load";

// Sends `segments` one after another and reads one answer by its
// Content-Length; the body, or nothing when the connection broke.
std::optional<std::string> Call(int& fd, int port, std::string& buf,
                                const std::vector<std::string>& segments) {
    // Connects on first use and again after a failure or a server close, both of which leave fd at
    // -1. The caller keeps fd and buf together from one call to the next.
    if (fd < 0 && (fd = tolva::bench::ConnectTo(port)) < 0) return std::nullopt;
    auto fail = [&] {
        ::close(fd);
        fd = -1;
        // Bytes left from the broken connection must not be read as the start of the next answer.
        buf.clear();
        return std::nullopt;
    };
    for (const auto& s : segments)
        for (size_t sent = 0; sent < s.size();) {
            // send may take only part of the data, so the loop goes on from what was sent.
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the process.
            ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return fail();
            sent += static_cast<size_t>(n);
        }
    char chunk[16384];
    auto fill = [&] {
        // 0 means the peer closed the connection, and the answer is then as incomplete as after an
        // error, so both end the call through fail.
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0) buf.append(chunk, static_cast<size_t>(n));
        return n > 0;
    };
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) return fail();
    // A match counts only inside the head; one in the body, or none at all (npos is the largest
    // size_t), leaves the length at 0. The 16 skips the header name, colon and space.
    auto at = buf.find("Content-Length: ");
    size_t length = at < head_end ? std::strtoul(buf.c_str() + at + 16, nullptr, 10) : 0;
    // With the blank line found at 120 and a length of 35, the answer is complete at 120 + 4 + 35
    // = 159 bytes.
    while (buf.size() < head_end + 4 + length)
        if (!fill()) return fail();
    bool close = buf.find("Connection: close") < head_end;
    std::string body = buf.substr(head_end + 4, length);
    // Removes just this answer, so bytes already received after it stay for the next call.
    buf.erase(0, head_end + 4 + length);
    if (close) {
        ::close(fd);
        fd = -1;
        buf.clear();
    }
    return body;
}

// The result of one run: per_second counts all requests, the wrong ones included, and wrong is a
// total, not a rate.
struct Rate {
    double per_second = 0;
    long wrong = 0;
};

// Runs `clients` threads until a common deadline, each with its own connection and buffer, and
// adds up their counts.
Rate Mixed(int port, const std::string& token, int64_t seed, int clients, double seconds) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    // Department names are unique: each run (the warm-ups too) names its own.
    static std::atomic<int> runs{0};
    // The counter lives across calls, so names differ between runs: client 5 of run 2 sends
    // "b2-5-8" as its request 8.
    const int run = runs++;
    std::atomic<long> done{0}, wrong{0};
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto client = [&](int who) {
        int fd = -1;
        std::string buf;
        long good = 0, bad = 0;
        // The deadline is tested only between requests, so the last one may end after it; the rate
        // is therefore taken over the measured time, not over `seconds`.
        for (long n = 0; Clock::now() < until; ++n) {
            // 0 reads, 1 creates, 2 sends an empty name to be refused. Adding `who` staggers the
            // clients, so clients 0, 1 and 2 start with different kinds.
            const int kind = static_cast<int>((n + who) % 3);
            const std::string tag =
                "b" + std::to_string(run) + "-" + std::to_string(who) + "-" + std::to_string(n);
            std::string head, body;
            if (kind == 0) {
                head = "GET /department/" + std::to_string(seed) + " HTTP/1.1\r\n" + host + auth + "\r\n";
            } else {
                body = nlohmann::json{{"name", kind == 1 ? tag : ""}}.dump();
                head = "POST /department HTTP/1.1\r\n" + host + auth +
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n";
            }
            std::vector<std::string> segments;
            // A read has no body to split and goes out whole. For client 0, requests 1 and 5 are a
            // create and a refused create and are split, while request 9 is a read.
            if (n % 4 == 1 && !body.empty())
                segments = {head, body};
            else
                segments = {head + body};
            auto answer = Call(fd, port, buf, segments);
            // Parsing without exceptions yields a discarded value for bad text, and a missing
            // answer becomes null; neither is an object, so both count as wrong.
            auto json = answer ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
            bool right = json.is_object() && json.contains("status") &&
                         (kind == 2 ? json["status"] == 1 : json["status"] == 0);
            // Comparing the echoed name with the tag catches an answer that belongs to another
            // request, which the status alone would not show.
            if (right && kind == 1) right = json["result"]["name"] == tag;
            ++(right ? good : bad);
        }
        if (fd >= 0) ::close(fd);
        // Counted locally and added once per thread, so the clients do not contend for the shared
        // counters during the run.
        done += good + bad;
        wrong += bad;
    };
    auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) threads.emplace_back(client, i);
    // The threads use locals of this function by reference, so they have to end before it returns,
    // and the totals are complete only after that.
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    return {static_cast<double>(done.load()) / elapsed, wrong.load()};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolva;
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    // atof returns 0 for text that is not a number, so such an argument falls back to the default
    // too.
    if (seconds <= 0) seconds = 5.0;

    auto bench_base = bench::StartBase();
    if (!bench_base) return 1;
    auto company = bench::OpenCompany(bench_base->base, kAccount);
    if (!company) return 1;
    int64_t admin_id = 0;
    auto setup = (*company)->Database->write([&](db::Conn& c) -> db::Status {
        return bench::AddAdmin(c, &admin_id);
    });
    if (!setup) {
        std::fprintf(stderr, "setup: %s\n", setup.error().text.c_str());
        return 1;
    }
    // The token carries the id that AddAdmin stored, so it can be made only after the setup write.
    auto token = bench::AdminToken(kAccount, admin_id);
    if (!token) return 1;

    api::Api server;
    auto port = server.start();
    if (!port) return 1;
    int fd = -1;
    std::string buf;
    const std::string body = R"({"name":"Seed"})";
    auto seeded = Call(fd, *port, buf,
                       {"POST /department HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) +
                        "\r\nAuthorization: Bearer " + *token +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
    if (fd >= 0) ::close(fd);
    auto seed_json = seeded ? nlohmann::json::parse(*seeded, nullptr, false) : nlohmann::json();
    if (!seed_json.is_object() || seed_json["status"] != 0) {
        std::fprintf(stderr, "seed: %s\n", seeded ? seeded->c_str() : "no answer");
        return 1;
    }
    // The reads of all runs ask for this one department, so it has to exist before the load
    // starts.
    const int64_t seed = seed_json["result"]["id"];

    std::printf("department read / write / refused write, keep-alive, %.1f s per run\n", seconds);
    std::printf("%-8s %12s %8s %14s %8s\n", "clients", "req/s", "wrong", "bare GET / /s", "ratio");
    for (int clients : {1, 8, 90}) {
        (void)Mixed(*port, *token, seed, clients, 0.5);  // warm-up
        Rate mixed = Mixed(*port, *token, seed, clients, seconds);
        const std::string bare = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) + "\r\n\r\n";
        // The bare requests run after the mix, for half as long. At 12,000 mixed and 40,000 bare
        // requests per second the ratio is 0.300.
        double baseline = bench::Measure(*port, bare, clients, seconds / 2).per_second;
        std::printf("%-8d %12.0f %8ld %14.0f %8.3f\n", clients, mixed.per_second, mixed.wrong, baseline,
                    baseline > 0 ? mixed.per_second / baseline : 0.0);
        // Shows the row at once even when stdout is a pipe or a file, since the next run takes a
        // while.
        std::fflush(stdout);
    }
    server.stop();
    bench::Finish(*bench_base);
    return 0;
}
