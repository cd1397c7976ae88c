// A one-thread loopback HTTP peer for client tests: each connection gets the
// answer that the test scripted, written raw, so that malformed, slow or
// truncated answers can be played.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolva::testing {

// Plays scripted answers to HTTP clients on a loopback port that the system picks. The constructor
// binds, listens and starts one thread; run() there takes connections in turn, reads a request,
// stores it and hands it to the script. Because connections are served one after another, a slow
// script holds up the next client. The destructor sets `stop_`, joins the thread and only then
// closes the listening socket, so it waits for a running script to return.
class RawServer {
  public:
    // Given the request text (head and body), writes the answer through `send`.
    using Script =
        std::function<void(const std::string& request, const std::function<bool(std::string_view)>& send)>;

    explicit RawServer(Script script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when `port_` and the other members are set, since run() uses them at once.
        thread_ = std::thread([this] { run(); });
    }
    ~RawServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        std::lock_guard lk(mu_);
        return requests_;
    }

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // Wakes at least every 50 ms, so that `stop_` is noticed without a client.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req = read_request(c);
            {
                std::lock_guard lk(mu_);
                // Stored before the script answers, so a client holding its answer finds its
                // request in requests().
                requests_.push_back(req);
            }
            script_(req, [c](std::string_view s) {
                // A client that has hung up gives false here; MSG_NOSIGNAL keeps SIGPIPE from
                // ending the test process.
                return ::send(c, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
            });
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }

    static std::string read_request(int c) {
        std::string req;
        char buf[4096];
        size_t need = std::string::npos;
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, static_cast<size_t>(n));
            auto end = req.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            if (need == std::string::npos) {
                // Set once, when the head is complete: with the blank line found at 36 and a
                // Content-Length of 5, 36 + 4 + 5 = 45 bytes are awaited.
                need = end + 4;
                auto cl = req.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) need += std::stoul(req.substr(cl + 16));
            }
            if (req.size() >= need) break;
        }
        return req;
    }

    Script script_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::string> requests_;
};

}  // namespace tolva::testing
