// Kept-alive connections under a heavy mix: every request a client sends on
// a kept-alive connection is answered (its own answer, whole), unless the
// answer before it announced that the connection closes.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "api/http/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tolva::api::Request;
using tolva::api::Response;

// One kept-alive client connection reading answers by their Content-Length
// or their chunks.
class MixClient {
  public:
    explicit MixClient(int port) : port_(port) {}
    ~MixClient() { drop(); }

    // Unanswered covers a failed connect or send and an answer whose head never came whole; Broken
    // is a whole head without its full body.
    enum class Outcome { Answered, Unanswered, Broken };
    struct Reply {
        Outcome outcome = Outcome::Unanswered;
        std::string body;
        bool closes = false;
    };

    // Sends one request and reads its answer before returning, so one request at most is in
    // flight. The socket stays open for the next call unless something failed or the answer
    // announced a close; the next call then connects anew.
    Reply call(const std::vector<std::string>& segments, std::chrono::milliseconds pause) {
        Reply r;
        if (fd_ < 0 && !connect()) return r;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(pause);
            if (!send_all(segments[i])) return fail(r);
        }
        size_t head_end;
        while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return fail(r);
        std::string head = buf_.substr(0, head_end);
        buf_.erase(0, head_end + 4);
        r.closes = head.find("\r\nConnection: close") != std::string::npos;
        r.outcome = Outcome::Broken;  // from here on, an answer began
        if (head.find("\r\nTransfer-Encoding: chunked") != std::string::npos) {
            for (;;) {
                // Each chunk is a hexadecimal size line, the data and a line break. For 3000 bytes
                // the size line is bb8, so eol is 3 and the loop below waits for 3 + 2 + 3000 + 2
                // = 3007 bytes.
                size_t eol;
                while ((eol = buf_.find("\r\n")) == std::string::npos)
                    if (!fill()) return fail(r);
                size_t size = std::stoul(buf_.substr(0, eol), nullptr, 16);
                while (buf_.size() < eol + 2 + size + 2)
                    if (!fill()) return fail(r);
                r.body += buf_.substr(eol + 2, size);
                buf_.erase(0, eol + 2 + size + 2);
                // The closing chunk of size 0 is already erased with its line break, so the next
                // answer starts at the front of buf_.
                if (size == 0) break;
            }
        } else {
            auto at = head.find("\r\nContent-Length: ");
            // 18 is the length of the searched text, line break included. Without the header the
            // body counts as empty.
            size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 18));
            while (buf_.size() < length)
                if (!fill()) return fail(r);
            r.body = buf_.substr(0, length);
            buf_.erase(0, length);
        }
        r.outcome = Outcome::Answered;
        // After an announced close the next request needs a new connection; one sent here could go
        // unanswered without breaking the promise under test.
        if (r.closes) drop();
        return r;
    }

  private:
    Reply& fail(Reply& r) {
        drop();
        return r;
    }
    bool connect() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Without TCP_NODELAY the kernel may hold back a small segment until the one before it is
        // acknowledged, which would blur the cuts the test makes.
        int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        drop();
        return false;
    }
    bool send_all(const std::string& s) {
        for (size_t sent = 0; sent < s.size();) {
            // send() may take part of the data, hence the loop. MSG_NOSIGNAL turns a connection
            // closed by the server into an error return; a SIGPIPE would end the whole test
            // process.
            ssize_t n = ::send(fd_, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Far beyond the slowest handler of the mix.
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) return false;
        char chunk[16384];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        // Bytes left from the old connection would otherwise be taken for the start of an answer
        // on the next one.
        buf_.clear();
    }

    int port_;
    int fd_ = -1;
    std::string buf_;
};

}  // namespace

// Ninety clients for a minute against handlers that take up to 3 s, stream
// their answers, answer large bodies or read bodies sent apart from their
// heads (or heads sent in two parts), each client pausing up to 1.5 s between
// requests, with fewer idle places than clients: no request is met by a
// connection closed without its answer; a connection that is not kept says
// so on its last answer.
TEST(KeptAlive, NinetyClientsOfAHeavyMixGetEveryAnswer) {
    tolva::api::Router router;
    // The brackets keep tags apart under ends_with: 11-2 ends with 1-2, but <11-2> does not end
    // with <1-2>.
    auto tag_of = [](const Request& q) { return "<" + q.query_value("tag") + ">"; };
    router.get("/slow", [&](Request& q, Response& w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(q.query_value("ms"))));
        w.body = tag_of(q);
        w.content_type = "application/json";
    });
    router.get("/stream", [&](Request& q, Response& w) {
        w.content_type = "application/json";
        // The tag is worked out now and captured by value, so the stream, 12000 bytes and then the
        // tag, needs nothing of the request.
        w.stream = [tag = tag_of(q)](tolva::api::StreamSink& sink) {
            for (int i = 0; i < 4; ++i) {
                if (!sink.write(std::string(3000, 's'))) return;
                std::this_thread::sleep_for(5ms);
            }
            sink.write(tag);
        };
    });
    router.get("/big", [&](Request& q, Response& w) {
        w.body = std::string(200000, 'b') + tag_of(q);
        w.content_type = "application/json";
    });
    router.post("/write", [&](Request& q, Response& w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(q.query_value("ms"))));
        // The received length comes first, so a body cut short shows: 1500 bytes under tag 3-7
        // answer 1500<3-7>.
        w.body = std::to_string(q.body.size()) + tag_of(q);
        w.content_type = "application/json";
        w.run_after([] {});
    });
    tolva::api::Server server(router, tolva::api::ServerOptions{.max_idle_connections = 45});
    auto port = server.bind("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error();
    std::thread serving([&] { server.serve(); });

    std::atomic<long> answered{0}, announced{0}, unanswered{0}, broken{0}, wrong{0};
    std::mutex sample_mu;
    std::string sample;
    const auto until = Clock::now() + 60s;
    auto client = [&](int who) {
        std::mt19937 rng(static_cast<unsigned>(who));
        MixClient c(*port);
        const std::string host = "Host: 127.0.0.1\r\n";
        for (long n = 0; Clock::now() < until; ++n) {
            const std::string tag = std::to_string(who) + "-" + std::to_string(n);
            // Out of ten draws: 0 to 2 a slow answer, 3 and 4 an immediate one, 5 a stream, 6 a
            // large body, 7 to 9 a POST in its three cuts.
            const int kind = static_cast<int>(rng() % 10);
            const int ms = static_cast<int>(rng() % 3000);
            std::vector<std::string> segments;
            std::string expect = "<" + tag + ">";
            if (kind < 3) {
                segments = {"GET /slow?ms=" + std::to_string(ms) + "&tag=" + tag + " HTTP/1.1\r\n" + host +
                            "\r\n"};
            } else if (kind < 5) {
                segments = {"GET /slow?ms=0&tag=" + tag + " HTTP/1.1\r\n" + host + "\r\n"};
            } else if (kind < 6) {
                segments = {"GET /stream?tag=" + tag + " HTTP/1.1\r\n" + host + "\r\n"};
                expect = std::string(3000, 's') + "<" + tag + ">";
            } else if (kind < 7) {
                segments = {"GET /big?tag=" + tag + " HTTP/1.1\r\n" + host + "\r\n"};
            } else {
                std::string body(1000 + rng() % 3000, 'w');
                std::string head = "POST /write?ms=" + std::to_string(ms % 200) + "&tag=" + tag +
                                   " HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(body.size()) +
                                   "\r\n\r\n";
                if (kind == 7)
                    segments = {head + body};
                else if (kind == 8)
                    segments = {head.substr(0, head.size() / 2), head.substr(head.size() / 2) + body};
                else
                    segments = {head, body};
                expect = std::to_string(body.size()) + "<" + tag + ">";
            }
            auto r = c.call(segments, 20ms);
            if (r.outcome == MixClient::Outcome::Answered) {
                ++answered;
                if (r.closes) ++announced;
                // The end alone would not show a block missing from the middle of a stream, so
                // kind 5 is measured too. For tag 12-3 expect has 3000 + 6 characters, and the
                // body must have 12000 + 3006 - 3000 = 12006.
                if (!r.body.ends_with(expect) ||
                    (kind == 5 && r.body.size() != 12000 + expect.size() - 3000)) {
                    ++wrong;
                    std::lock_guard lock(sample_mu);
                    if (sample.size() < 1000) sample += "wrong answer to " + tag + "\n";
                }
            } else {
                ++(r.outcome == MixClient::Outcome::Broken ? broken : unanswered);
                std::lock_guard lock(sample_mu);
                if (sample.size() < 1000)
                    sample += "no answer to " + tag + " (kind " + std::to_string(kind) + ")\n";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1500));
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 90; ++i) clients.emplace_back(client, i);
    for (auto& t : clients) t.join();
    // Stopped after the clients are done, so the shutdown cannot cut an answer they still wait
    // for.
    server.stop();
    serving.join();

    // A floor against a run that tests little: 2000 answers are about 22 a client, one every 2.7
    // s.
    EXPECT_GT(answered.load(), 2000);
    // With no announced close, the zero below would say nothing about connections the server did
    // not keep.
    EXPECT_GT(announced.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(sample.empty()) << answered.load() << " answered (" << announced.load()
                                << " announcing a close); for example:\n"
                                << sample;
}
