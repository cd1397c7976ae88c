// The API under the load of many kept-alive clients: every well-formed
// request is answered whole, in the envelope, and on its own connection,
// however its head and body are cut into segments.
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
#include <thread>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One kept-alive connection that sends a request in the segments it is given
// and reads its answer by its Content-Length.
class Client {
  public:
    explicit Client(int port) : port_(port) {}
    ~Client() { drop(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    enum class Outcome { Whole, Short, Broken };
    struct Reply {
        Outcome outcome = Outcome::Broken;
        std::string head, body;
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
        auto at = r.head.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(r.head.substr(at + 16));
        while (buf_.size() < head_end + 4 + length)
            if (!fill()) {
                r.outcome = Outcome::Short;
                r.body = buf_.substr(head_end + 4);
                drop();
                return r;
            }
        r.body = buf_.substr(head_end + 4, length);
        buf_.erase(0, head_end + 4 + length);
        r.outcome = Outcome::Whole;
        if (r.head.find("Connection: close") != std::string::npos) drop();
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

// Ninety clients for 15 s: reads of one of a few departments, writes whose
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

    const auto until = Clock::now() + 15s;
    auto client = [&](int who) {
        Client c(port);
        for (long n = 0; Clock::now() < until; ++n) {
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

    EXPECT_GT(answers.load(), 2000);
    EXPECT_EQ(not_envelope.load(), 0);
    EXPECT_EQ(wrong_request.load(), 0);
    EXPECT_EQ(short_bodies.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_TRUE(sample.empty()) << answers.load() << " answers; for example:\n" << sample;
}

}  // namespace
}  // namespace tolva::test
