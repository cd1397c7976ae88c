// The API under the load of many kept-alive clients: every well-formed
// request is answered whole, in the envelope, and on its own connection,
// however its head and body are cut into segments; and a heavy mix of slow,
// streamed and large answers leaves no request on a kept-alive connection
// unanswered.
#include <arpa/inet.h>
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
#include "tests/support/company_fixture.h"

namespace tolva::test {
namespace {

using namespace std::chrono_literals;

// One kept-alive connection that sends a request in the segments it is given
// and reads its answer by its Content-Length or its chunks.
class Client {
  public:
    explicit Client(int port) : port_(port) {}
    ~Client() { drop(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Whole, begun but cut short, or none at all.
    enum class Outcome { Whole, Short, Broken };
    struct Reply {
        Outcome outcome = Outcome::Broken;
        std::string head, body;
        bool closes = false;  // the answer said that the connection ends
    };

    // Sends the segments with `pause` between two of them.
    Reply call(const std::vector<std::string>& segments, std::chrono::milliseconds pause) {
        Reply r;
        if (fd_ < 0 && !connect()) return r;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
            if (!send_all(segments[i])) {
                drop();
                return r;
            }
        }
        size_t head_end;
        while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) {
                drop();
                return r;
            }
        r.head = buf_.substr(0, head_end);
        buf_.erase(0, head_end + 4);
        r.closes = r.head.find("Connection: close") != std::string::npos;
        auto cut_short = [&] {
            r.outcome = Outcome::Short;
            r.body += buf_;
            drop();
            return r;
        };
        if (r.head.find("Transfer-Encoding: chunked") != std::string::npos) {
            for (size_t size = 1; size > 0;) {
                size_t eol;
                while ((eol = buf_.find("\r\n")) == std::string::npos)
                    if (!fill()) return cut_short();
                size = std::stoul(buf_.substr(0, eol), nullptr, 16);
                while (buf_.size() < eol + 2 + size + 2)
                    if (!fill()) return cut_short();
                r.body += buf_.substr(eol + 2, size);
                buf_.erase(0, eol + 2 + size + 2);
            }
        } else {
            auto at = r.head.find("Content-Length: ");
            size_t length = at == std::string::npos ? 0 : std::stoul(r.head.substr(at + 16));
            while (buf_.size() < length)
                if (!fill()) return cut_short();
            r.body = buf_.substr(0, length);
            buf_.erase(0, length);
        }
        r.outcome = Outcome::Whole;
        if (r.closes) drop();
        return r;
    }

  private:
    bool connect() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
            ssize_t n = ::send(fd_, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Up to 10 s for more bytes: far beyond any answer under this load.
    bool fill() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        char chunk[16384];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buf_.clear();
    }

    int port_;
    int fd_ = -1;
    std::string buf_;
};

class LoadTest : public CompanyTest {};

// Ninety clients of 150 requests each (some 12 s on a quiet machine; counted,
// not timed, so that a loaded machine takes longer and asserts the same):
// reads of one of a few departments, writes whose
// answer echoes the name they sent, and writes the validation refuses; a
// share of them send head and body apart (some with a pause that a client
// under load may well take), or the head itself in two parts.
TEST_F(LoadTest, NinetyClientsGetEveryAnswerWholeInTheEnvelopeAndTheirOwn) {
    // The production number of request threads.
    OpenCompany({.account = "load-a", .name = "Load Test", .settings = [](nlohmann::json& s) {
                     s["http_threads"] = 96;
                 }});
    if (HasFatalFailure()) return;
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    std::vector<std::pair<int64_t, std::string>> seeds;
    for (int i = 0; i < 4; ++i) {
        std::string name = "Seed " + std::to_string(i);
        auto a = Post("/department", {{"name", name}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        seeds.emplace_back(a.result()["id"].get<int64_t>(), name);
    }

    const int port = api().port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string auth = "Authorization: Bearer " + admin_token_ + "\r\n";
    std::atomic<long> answers{0}, not_envelope{0}, wrong_request{0}, short_bodies{0}, broken{0};
    std::mutex sample_mu;
    std::string sample;
    auto note = [&](std::atomic<long>& counter, const std::string& what) {
        ++counter;
        std::lock_guard lock(sample_mu);
        if (sample.size() < 2000) sample += what.substr(0, 300) + "\n---\n";
    };

    constexpr long kEach = 150;
    auto client = [&](int who) {
        Client c(port);
        for (long n = 0; n < kEach; ++n) {
            const int kind = static_cast<int>((n + who) % 3);  // read, write, refused write
            const auto& seed = seeds[static_cast<size_t>((n + who) % static_cast<long>(seeds.size()))];
            const std::string tag = "c" + std::to_string(who) + "-" + std::to_string(n);
            std::string head, body;
            if (kind == 0) {
                head =
                    "GET /department/" + std::to_string(seed.first) + " HTTP/1.1\r\n" + host + auth + "\r\n";
            } else {
                body = nlohmann::json{{"name", kind == 1 ? tag : ""}, {"description", tag}}.dump();
                head = "POST /department HTTP/1.1\r\n" + host + auth +
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n";
            }
            // One request in four comes in segments; one of those in three
            // waits 80 ms between them.
            std::vector<std::string> segments;
            std::chrono::milliseconds pause{0};
            switch ((n / 2 + who) % 8) {
                case 1:
                    segments = {head, body};
                    pause = n % 3 == 0 ? 80ms : 1ms;
                    break;
                case 5:
                    segments = {head.substr(0, head.size() / 2), head.substr(head.size() / 2) + body};
                    pause = n % 3 == 0 ? 80ms : 1ms;
                    break;
                default:
                    segments = {head + body};
            }
            if (segments.back().empty()) segments.pop_back();

            auto r = c.call(segments, pause);
            ++answers;
            if (r.outcome == Client::Outcome::Broken) {
                note(broken, "broken: " + tag);
                continue;
            }
            if (r.outcome == Client::Outcome::Short) {
                note(short_bodies, r.head);
                continue;
            }
            auto json = nlohmann::json::parse(r.body, nullptr, false);
            if (!r.head.starts_with("HTTP/1.1 200") || !json.is_object() || !json.contains("status") ||
                r.head.find("Content-Type: application/json") == std::string::npos) {
                note(not_envelope, r.head + "\n" + r.body);
                continue;
            }
            bool right = false;
            if (kind == 0) {
                right = json["status"] == 0 && json["result"]["id"] == seed.first &&
                        json["result"]["name"] == seed.second;
            } else if (kind == 1) {
                right = json["status"] == 0 && json["result"]["name"] == tag &&
                        json["result"]["description"] == tag;
            } else {
                right = json["status"] == 1 && json["errorReason"] == "Department name is required";
            }
            if (!right) note(wrong_request, tag + ": " + r.body);
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 90; ++i) clients.emplace_back(client, i);
    for (auto& t : clients) t.join();

    EXPECT_EQ(answers.load(), 90 * kEach);
    EXPECT_EQ(not_envelope.load(), 0);
    EXPECT_EQ(wrong_request.load(), 0);
    EXPECT_EQ(short_bodies.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_TRUE(sample.empty()) << answers.load() << " answers; for example:\n" << sample;
}

// Ninety clients of 40 requests each (some 20 s on a quiet machine; counted,
// not timed) against handlers that take up to 1 s, stream
// their answers, answer large bodies or read bodies sent apart from their
// heads (or heads sent in two parts), each client pausing up to 0.5 s between
// requests (some 3,600 requests, as many as a minute at three times the
// pauses made), with fewer idle places than clients: no request is met by a
// connection closed without its answer; a connection that is not kept says
// so on its last answer.
TEST(KeptAliveLoad, NinetyClientsOfAHeavyMixGetEveryAnswer) {
    api::Router router;
    auto tag_of = [](const api::Request& q) { return "<" + q.query_value("tag") + ">"; };
    router.get("/slow", [&](api::Request& q, api::Response& w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(q.query_value("ms"))));
        w.body = tag_of(q);
        w.content_type = "application/json";
    });
    router.get("/stream", [&](api::Request& q, api::Response& w) {
        w.content_type = "application/json";
        w.stream = [tag = tag_of(q)](api::StreamSink& sink) {
            for (int i = 0; i < 4; ++i) {
                if (!sink.write(std::string(3000, 's'))) return;
                std::this_thread::sleep_for(5ms);
            }
            sink.write(tag);
        };
    });
    router.get("/big", [&](api::Request& q, api::Response& w) {
        w.body = std::string(200000, 'b') + tag_of(q);
        w.content_type = "application/json";
    });
    router.post("/write", [&](api::Request& q, api::Response& w) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(q.query_value("ms"))));
        w.body = std::to_string(q.body.size()) + tag_of(q);
        w.content_type = "application/json";
        w.run_after([] {});
    });
    api::Server server(router, api::ServerOptions{.max_idle_connections = 45});
    auto port = server.bind("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error();
    std::thread serving([&] { server.serve(); });

    std::atomic<long> answered{0}, announced{0}, unanswered{0}, broken{0}, wrong{0};
    std::mutex sample_mu;
    std::string sample;
    constexpr long kEach = 40;
    auto client = [&](int who) {
        std::mt19937 rng(static_cast<unsigned>(who));
        Client c(*port);
        const std::string host = "Host: 127.0.0.1\r\n";
        for (long n = 0; n < kEach; ++n) {
            const std::string tag = std::to_string(who) + "-" + std::to_string(n);
            const int kind = static_cast<int>(rng() % 10);
            const int ms = static_cast<int>(rng() % 1000);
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
                std::string head = "POST /write?ms=" + std::to_string(ms % 70) + "&tag=" + tag +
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
            if (r.outcome == Client::Outcome::Whole) {
                ++answered;
                if (r.closes) ++announced;
                if (!r.body.ends_with(expect) ||
                    (kind == 5 && r.body.size() != 12000 + expect.size() - 3000)) {
                    ++wrong;
                    std::lock_guard lock(sample_mu);
                    if (sample.size() < 1000) sample += "wrong answer to " + tag + "\n";
                }
            } else {
                ++(r.outcome == Client::Outcome::Short ? broken : unanswered);
                std::lock_guard lock(sample_mu);
                if (sample.size() < 1000)
                    sample += "no answer to " + tag + " (kind " + std::to_string(kind) + ")\n";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 500));
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < 90; ++i) clients.emplace_back(client, i);
    for (auto& t : clients) t.join();
    server.stop();
    serving.join();

    EXPECT_EQ(answered.load(), 90 * kEach);
    EXPECT_GT(announced.load(), 0);
    EXPECT_EQ(unanswered.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(sample.empty()) << answered.load() << " answered (" << announced.load()
                                << " announcing a close); for example:\n"
                                << sample;
}

}  // namespace
}  // namespace tolva::test
