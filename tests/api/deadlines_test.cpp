// Deadlines of answers and request bodies, and the refusals a client still
// reads, over real sockets: the server's clock is stepped by the test, and the
// test steps it only while the server waits for the peer, so that the same
// pauses give the same outcome on any machine, however loaded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http.h"
#include "tests/support/served.h"
#include "tests/support/stepped_clock.h"

using namespace std::chrono_literals;
using tolva::api::Request;
using tolva::api::Response;
using tolva::test::Served;
using tolva::test::SteppedClock;

namespace {

// A client socket whose receive buffer is bounded, so that a long answer
// waits for it in the server's send buffer rather than in its own.
class Peer {
  public:
    explicit Peer(int port, int receive_buffer = 512 * 1024) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = receive_buffer;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Sends all of `bytes` (blocking); false when the connection fails.
    bool send(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads `n` more bytes, fewer when the connection ends first.
    size_t read(size_t n) {
        size_t got = 0;
        char buf[65536];
        while (got < n && !ended_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;  // a guard against a hang only
            ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - got), 0);
            if (r <= 0) {
                ended_ = true;
                break;
            }
            text_.append(
                buf, std::min<size_t>(static_cast<size_t>(r), 4096 - std::min<size_t>(text_.size(), 4096)));
            got += static_cast<size_t>(r);
            total_ += static_cast<size_t>(r);
        }
        return got;
    }
    // Reads until the server closes the connection; the bytes read in all.
    size_t read_to_end() {
        while (!ended_ && read(size_t(1) << 30) > 0) {
        }
        return total_;
    }
    // Reads until the server closes the connection: what was read (a short answer).
    std::string read_text() {
        std::string out;
        char buf[4096];
        while (ready(60000)) {  // a guard against a hang only
            ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
        ended_ = true;
        return out;
    }
    // Whether bytes (or the end) are there to read within `ms`.
    bool ready(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // The first bytes read (up to 4 KB), and how many were read in all.
    const std::string& start() const { return text_; }
    size_t total() const { return total_; }
    // Bytes that have arrived and are not read yet.
    size_t queued() const {
        int n = 0;
        return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
    }
    bool ended() const { return ended_; }

  private:
    int fd_ = -1;
    bool ended_ = false;
    size_t total_ = 0;
    std::string text_;
};

constexpr size_t kMB = size_t(1) << 20;

}  // namespace

// An answer may wait for its peer 5 s plus a second per 64 KB in all, however
// its pieces come and however the reader pauses: a healthy reader that pauses
// within that gets the whole answer (a single pause of 8 s too), a slower one
// is cut once the whole answer's time has passed. Each piece of an event
// stream has a time of its own.
TEST(Deadlines, AnAnswerHasOneDeadlineForAllOfIt) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.clock = clock});
    const size_t size = 16 * kMB;  // may wait 5 + 256 s in all
    std::atomic<int> written{0};   // answers written whole or cut
    s.router.add("GET", "/whole", [&](Request&, Response& w) {
        w.body.assign(size, 'x');
        w.content_type = "text/plain";
        w.run_after([&] { ++written; });
    });
    // In pieces (each of which used to restart the answer's deadline).
    auto pieces = [&](const char* type, size_t piece_size) {
        return [&, type, piece_size](Request&, Response& w) {
            w.content_type = type;
            w.run_after([&] { ++written; });
            w.stream = [&, piece_size](tolva::api::StreamSink& sink) {
                const std::string piece(piece_size, 'x');
                for (size_t sent = 0; sent < size; sent += piece.size())
                    if (!sink.write(piece)) return;
            };
        };
    };
    s.router.add("GET", "/pieces", pieces("text/plain", 256 * 1024));
    s.router.add("GET", "/events", pieces("text/event-stream", kMB));  // each may wait 5 + 16 s
    s.start();

    struct Case {
        std::string name, path;
        std::chrono::seconds first_pause;  // before the reader reads anything
        size_t then_read;                  // bytes read between later pauses (0: the rest at once)
        std::chrono::seconds pause;        // each later pause
        bool whole;
    } cases[] = {
        {"a pause of 8 s", "/whole", 8s, 0, std::chrono::seconds{}, true},
        {"a pause within the answer's time", "/whole", 255s, 0, std::chrono::seconds{}, true},
        {"a pause beyond it", "/whole", 262s, 0, std::chrono::seconds{}, false},
        {"pieces: a pause of 8 s", "/pieces", 8s, 0, std::chrono::seconds{}, true},
        {"pieces: 1 MB every 12 s (85 KB/s)", "/pieces", 1s, kMB, 12s, true},
        {"pieces: 256 KB every 6 s (43 KB/s)", "/pieces", 1s, 256 * 1024, 6s, false},
        {"pieces: a pause beyond the answer's time", "/pieces", 262s, 0, std::chrono::seconds{}, false},
        {"events: 2 MB every 4 s", "/events", 1s, 2 * kMB, 4s, true},
        {"events: a pause beyond a piece's time", "/events", 22s, 0, std::chrono::seconds{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = written;
        Peer peer(s.port);
        ASSERT_TRUE(peer.send("GET " + c.path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
        // The server waits for the reader: the pause passes meanwhile.
        ASSERT_TRUE(clock->await_wait());
        const uint64_t timeouts = clock->timeouts();
        clock->step(c.first_pause);
        if (c.then_read > 0) {
            // Until the answer ends whole or is cut.
            while (!peer.ended() && peer.read(c.then_read) == c.then_read) {
                ASSERT_TRUE(clock->await_wait(0, timeouts, [&] { return written > before; }));
                if (clock->timeouts() > timeouts || written > before) break;
                clock->step(c.pause);
            }
        }
        const size_t got = peer.read_to_end();
        ASSERT_TRUE(peer.start().starts_with("HTTP/1.1 200 ")) << peer.start().substr(0, 200);
        const size_t head = peer.start().find("\r\n\r\n") + 4;
        // A chunked answer frames its pieces: more than the body itself.
        if (c.whole)
            EXPECT_GE(got, head + size);
        else
            EXPECT_LT(got, head + size);
    }
}

// A kept-alive connection is idle only once its answer has left the server:
// a long answer that its reader takes slowly, long after the server's last
// write of it, still leaves the keep-alive time (1 s here) for the next
// request. A reader that stops taking it is cut once the rest would have
// come at the slowest useful rate, after which it still reads all that was
// sent.
TEST(Deadlines, AConnectionIsIdleFromWhenItsAnswerHasLeft) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.keep_alive_timeout_s = 1, .clock = clock});
    const size_t size = 16 * kMB;
    // Answers written whole, counted as the server ends each.
    std::mutex mu;
    std::condition_variable ended;
    int written = 0;
    s.router.add("GET", "/long", [&](Request&, Response& w) {
        w.body.assign(size, 'x');
        w.content_type = "text/plain";
        w.run_after([&] {
            std::lock_guard lock(mu);
            ++written;
            ended.notify_all();
        });
    });
    s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "x"; });
    s.start();
    struct Case {
        std::string name;
        std::chrono::seconds pause;  // after the server's last write, before the reader takes the rest
        bool kept;
    } cases[] = {
        {"the rest taken 3 s after the last write", 3s, true},
        {"the rest taken within its time at the slowest rate", 5s, true},
        {"the rest not taken in its time", 300s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = [&] {
            std::lock_guard lock(mu);
            return written;
        }();
        // A receive buffer far smaller than the rest left unread: most of the
        // rest stays in the server's send queue, which holds it all.
        Peer peer(s.port, 64 * 1024);
        ASSERT_TRUE(peer.send("GET /long HTTP/1.1\r\nHost: t\r\n\r\n"));
        ASSERT_GT(peer.read(4096), 0u);
        const size_t whole = peer.start().find("\r\n\r\n") + 4 + size;
        ASSERT_EQ(peer.read(whole - kMB - peer.total()), whole - kMB - peer.total());
        // The server has written the whole answer (the time is a guard against a hang only).
        {
            std::unique_lock lock(mu);
            ASSERT_TRUE(ended.wait_for(lock, 60s, [&] { return written > before; }));
        }
        // The connection waits in the watcher (which reads the clock at every turn).
        ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
        clock->step(c.pause);
        ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
        // Part of the answer was still on the server's side all along.
        ASSERT_LT(peer.total() + peer.queued(), whole);
        if (!c.kept) {
            EXPECT_EQ(peer.read_to_end(), whole);
            EXPECT_TRUE(peer.ended());
            continue;
        }
        const size_t rest = whole - peer.total();
        ASSERT_EQ(peer.read(rest), rest);
        // Idle from about now: within its keep-alive time it is still served.
        clock->step(900ms);
        ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
        ASSERT_TRUE(peer.send("GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
        EXPECT_TRUE(peer.read_text().starts_with("HTTP/1.1 200 ")) << "closed without an answer";
    }
}

// A request body may take the body time-out (10 s) plus a second per 64 KB
// of its declared length to arrive (or, in chunks, of what has arrived), as
// long as it never goes silent for the body time-out, wherever it waits: in
// the connection watcher (a body not yet long enough to hand to a thread) or
// on a thread. A body that falls behind is refused 408.
TEST(Deadlines, ABodysTimeGrowsWithItsLength) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.clock = clock});
    s.router.add("POST", "/x", [](Request& q, Response& w) {
        w.body = std::to_string(q.body.size());
        w.content_type = "text/plain";
    });
    s.start();
    struct Case {
        std::string name;
        size_t length;                             // declared
        size_t first;                              // sent with the head
        std::vector<std::chrono::seconds> pauses;  // each before a further part of the rest
        int status;
        size_t part = 0;  // bytes sent after each pause (0: the rest in equal parts)
    } cases[] = {
        // In the watcher: 10 s plus the length at 64 KB/s, silent at most 10 s.
        {"100 bytes after 9 s", 100, 10, {9s}, 200},
        {"100 bytes after 11 s", 100, 10, {11s}, 408},
        {"1 MB over 25 s, silent 9 s at most", kMB, 1000, {9s, 9s, 7s}, 200, 100},
        {"1 MB over 27 s, silent 9 s at most", kMB, 1000, {9s, 9s, 9s}, 408, 100},
        {"1 MB silent 11 s", kMB, 1000, {11s}, 408},
        {"1 MB after 27 s", kMB, 1000, {27s}, 408},
        // On a thread (more than is awaited before one takes it), however
        // its waits fall.
        {"1 MB over 24 s on a thread", kMB, 100000, {4s, 4s, 4s, 4s, 4s, 4s}, 200},
        {"1 MB stalled 9 s on a thread", kMB, 100000, {9s}, 200},
        {"1 MB stalled 11 s on a thread", kMB, 100000, {11s}, 408},
        {"1 MB stalled 27 s on a thread", kMB, 100000, {27s}, 408},
        {"1 MB beyond its time on a thread", kMB, 100000, {4s, 4s, 4s, 4s, 4s, 4s, 4s}, 408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(s.port);
        ASSERT_TRUE(peer.send("POST /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(c.length) + "\r\n\r\n" + std::string(c.first, 'b')));
        const bool on_thread = c.first > 64 * 1024;
        size_t sent = c.first;
        const size_t part = c.part > 0 ? c.part : (c.length - c.first) / (c.pauses.size() + 1);
        uint64_t waits = 0;
        for (auto pause : c.pauses) {
            // On a thread, each pause passes while it waits for what follows;
            // in the watcher, once the watcher has seen what came before.
            if (on_thread) {
                ASSERT_TRUE(clock->await_wait(waits));
            } else {
                ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
            }
            clock->step(pause);
            waits = clock->waits();
            if (!peer.send(std::string(part, 'b'))) break;
            sent += part;
        }
        peer.send(std::string(c.length - sent, 'b'));
        peer.read_to_end();
        EXPECT_TRUE(peer.start().starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << peer.start().substr(0, 200);
        if (c.status == 200) {
            EXPECT_TRUE(peer.start().ends_with("\r\n\r\n" + std::to_string(c.length))) << peer.start();
        }
    }
}

// A body that sends nothing is late once silent for the body time-out,
// however long its declared length would let it take: it holds a place for
// slow bodies no longer than that, and one that finds every place taken is
// judged by its rate, as a slow one is (8 threads: 2 places).
TEST(Deadlines, ASilentBodyIsLateAfterTheBodyTimeOut) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.threads = 8, .clock = clock});
    s.router.add("POST", "/x", [](Request& q, Response& w) { w.body = std::to_string(q.body.size()); });
    s.start();
    // One that waits in the connection watcher.
    Peer watched(s.port);
    ASSERT_TRUE(watched.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 67108864\r\n\r\nb"));
    ASSERT_TRUE(clock->await_reads(clock->reads(), 5));  // nothing else reads the clock yet
    // Others of 64 MB (1,034 s at the minimum rate), each asking for leave to send it:
    // a thread takes each at once and waits for the body.
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<Peer>(s.port));
        ASSERT_TRUE(
            silent.back()->send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 67108864\r\n"
                                "Expect: 100-continue\r\n\r\n"));
    }
    const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
    for (auto& p : silent) ASSERT_EQ(p->read(go_on.size()), go_on.size());
    ASSERT_TRUE(clock->await_waiting(3));
    // The one without a place is refused after the grace of a quarter of a second.
    clock->step(1s);
    int refused = -1;
    for (auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         refused < 0 && std::chrono::steady_clock::now() < guard;)
        for (int i = 0; i < 3 && refused < 0; ++i)
            if (silent[i]->ready(10)) refused = i;
    ASSERT_GE(refused, 0);
    silent[refused]->read_to_end();
    EXPECT_NE(silent[refused]->start().find("HTTP/1.1 408 "), std::string::npos) << silent[refused]->start();
    // Within the body time-out, the others still wait.
    clock->step(8s);
    for (int i = 0; i < 3; ++i) {
        if (i != refused) {
            EXPECT_FALSE(silent[i]->ready(0)) << i;
        }
    }
    EXPECT_FALSE(watched.ready(0));
    // Past it, they are refused.
    clock->step(2s);
    for (int i = 0; i < 3; ++i) {
        if (i == refused) continue;
        silent[i]->read_to_end();
        EXPECT_TRUE(silent[i]->start().starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 408 "))
            << silent[i]->start();
    }
    watched.read_to_end();
    EXPECT_TRUE(watched.start().starts_with("HTTP/1.1 408 ")) << watched.start();
}

// A request refused while its body is still arriving (too long, or late) is
// answered, and its client, still sending the body, reads the refusal: the
// connection takes no new request, reads and drops what still comes for a
// bounded time and number of bytes, then closes.
TEST(Deadlines, ARefusedBodyIsReadOnUntilItsClientHasTheAnswer) {
    auto clock = std::make_shared<SteppedClock>();
    Served s(tolva::api::ServerOptions{.max_body_bytes = 64 * 1024, .clock = clock});
    s.router.add("POST", "/x", [](Request& q, Response& w) { w.body = std::to_string(q.body.size()); });
    s.router.add("GET", "/x", [](Request&, Response& w) { w.body = "served"; });
    s.start();
    const std::string next = "GET /x HTTP/1.1\r\nHost: t\r\n\r\n";
    struct Case {
        std::string name, head;
        size_t first;               // body bytes with the head
        std::chrono::seconds late;  // stepped before the rest comes (0: none)
        bool on_thread;             // the late body waits on a thread
        size_t rest;                // body bytes sent after
        int status;
    } cases[] = {
        {"too long, sent on", "Content-Length: 3000000\r\n", 0, std::chrono::seconds{}, false, 3000000, 413},
        {"too long in chunks", "Transfer-Encoding: chunked\r\n", 0, std::chrono::seconds{}, false, 0, 413},
        {"late in the watcher", "Content-Length: 60000\r\n", 10, 11s, false, 59990, 408},
        {"late on a thread", "Content-Length: 60000\r\nExpect: 100-continue\r\n", 1000, 12s, true, 59000,
         408},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(s.port);
        ASSERT_TRUE(
            peer.send("POST /x HTTP/1.1\r\nHost: t\r\n" + c.head + "\r\n" + std::string(c.first, 'b')));
        if (c.late > std::chrono::seconds{}) {
            if (c.on_thread) {
                ASSERT_TRUE(clock->await_wait());
            } else {
                ASSERT_TRUE(clock->await_reads(clock->reads(), 5));
            }
            clock->step(c.late);
        }
        std::string rest(c.rest, 'b');
        if (c.head.find("chunked") != std::string::npos)
            for (int i = 0; i < 40; ++i) rest += "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
        // The whole rest goes out, then a request that must not be served.
        EXPECT_TRUE(peer.send(rest + next));
        peer.read_to_end();
        EXPECT_TRUE(peer.start().starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
            << peer.start().substr(0, 200);
        EXPECT_NE(peer.start().find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_EQ(peer.start().find("served"), std::string::npos);
    }

    // What lingers is bounded: a client that sends on and on is closed
    // after a few megabytes, one that sends nothing more once its time is up.
    Peer endless(s.port);
    ASSERT_TRUE(endless.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 999999999\r\n\r\n"));
    const std::string block(kMB, 'b');
    size_t sent = 0;
    while (sent < 200 * kMB && endless.send(block)) sent += block.size();
    EXPECT_LT(sent, 200 * kMB);
    Peer quiet(s.port);
    ASSERT_TRUE(quiet.send("POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 999999999\r\n\r\n"));
    EXPECT_GT(quiet.read(20), 0u);  // the refusal has come: the connection lingers
    clock->step(3s);
    quiet.read_to_end();
    EXPECT_TRUE(quiet.ended());
    EXPECT_TRUE(quiet.start().starts_with("HTTP/1.1 413 ")) << quiet.start();
}
