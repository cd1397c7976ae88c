#include "api/http/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "api/helpers/log.h"
#include "api/http/connection_stream.h"
#include "api/http/server_keepalive.h"
#include "api/models/api_result.h"

namespace tolva::api {

namespace {

// Bodies from this size on are handed to the HTTP library without a copy.
constexpr size_t kMovedBody = 64 * 1024;

constexpr const char* kAllowedMethods[] = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS"};
// The simple headers a browser may always send, and ours.
constexpr const char* kAllowedHeaders[] = {"accept",       "accept-language",  "content-language",
                                           "origin",       "x-requested-with", "content-type",
                                           "authorization"};

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

bool method_allowed(const std::string& m) {
    return std::find_if(std::begin(kAllowedMethods), std::end(kAllowedMethods),
                        [&](const char* a) { return m == a; }) != std::end(kAllowedMethods);
}

bool headers_allowed(const std::string& list) {
    size_t pos = 0;
    while (pos <= list.size()) {
        auto comma = list.find(',', pos);
        auto name = trim(
            std::string_view(list).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (!name.empty() &&
            std::find_if(std::begin(kAllowedHeaders), std::end(kAllowedHeaders),
                         [&](const char* a) { return name == a; }) == std::end(kAllowedHeaders))
            return false;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return true;
}

bool is_cors_header(const std::string& name) {
    return name.size() > 15 && strncasecmp(name.c_str(), "Access-Control-", 15) == 0;
}

// A refusal of the server itself, before any handler: the envelope's error
// answer like every other refusal, without cross-origin headers (no page of
// another origin is to read it).
void refuse(Response& res, std::string_view reason) {
    res = Response{};
    models::APIResult{}.SetError(res, reason);
    std::erase_if(res.headers, [](const auto& h) { return is_cors_header(h.first); });
}

// The refusal's answer where httplib answers by itself (a request it could
// not read, or an exception that escaped our handler).
void refuse(httplib::Response& hres, std::string_view reason) {
    Response res;
    refuse(res, reason);
    hres.status = res.status;
    hres.headers.clear();
    for (const auto& [k, v] : res.headers)
        if (strcasecmp(k.c_str(), "Content-Type") != 0) hres.headers.emplace(k, v);
    hres.set_content(std::move(res.body), res.content_type.empty() ? "application/json" : res.content_type);
}

// The whole answer of a refusal the keep-alive watcher sends by itself.
std::string RefusalAnswer(std::string_view reason) {
    Response res;
    refuse(res, reason);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(res.body.size()) + "\r\n\r\n" + res.body;
}

// The lower-case host and the port that a Host header names ("name:port",
// "[v6]:port"; without a port, the default one); nothing when malformed.
std::optional<std::pair<std::string, int>> split_host(std::string_view value) {
    std::string_view name = value, port_text;
    bool has_port = false;
    if (value.starts_with('[')) {
        auto close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = value.substr(0, close + 1);
        std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        has_port = !rest.empty();
        if (has_port) port_text = rest.substr(1);
    } else if (auto colon = value.find(':'); colon != std::string_view::npos) {
        name = value.substr(0, colon);
        port_text = value.substr(colon + 1);
        has_port = true;
    }
    int port = 80;
    if (has_port) {
        auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (port_text.empty() || port_text.size() > 5 || ec != std::errc() ||
            p != port_text.data() + port_text.size() || port < 1 || port > 65535)
            return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::pair{std::move(lower), port};
}

// Where the options name the server's hosts, a request is served only when
// its one Host header names one of them and the bound port. Browsers always
// send it, and HTTP/1.1 requires it, so a missing one is refused too (no
// client of ours speaks HTTP/1.0 without it). Answers false with the refusal
// written.
bool host_admitted(const ServerOptions& options, int port, const Request& req, Response& res) {
    if (!options.admit_host) return true;
    auto refused = [&](const char* text) {
        refuse(res, text);
        return false;
    };
    if (req.headers.count("Host") != 1) return refused("Missing or repeated Host header");
    auto host = split_host(trim(req.header("Host")));
    if (!host) return refused("Malformed Host header");
    if (host->second != port || !options.admit_host(host->first)) return refused("Host not served here");
    return true;
}

// Cross-origin handling around the router: only the origins the options
// admit get cross-origin headers (their own origin, never "*"); a preflight
// from any other origin is refused, and their answers carry no
// cross-origin header at all. A preflight is answered here and never
// reaches the router. Where the options name the admitted origins, a request
// that a browser marks as coming from another origin (an Origin header that
// is not admitted, or Sec-Fetch-Site "cross-site" or "same-site" for the form
// posts, links and image loads that need no preflight) never reaches the
// router either: withholding the answer from such a page is not enough when
// the request itself acts. "same-site" counts too: any page served from
// another port of this machine is same-site with the API.
void serve_with_cors(const Router& router, const ServerOptions& options, Request& req, Response& res) {
    const std::string origin = req.header("Origin");
    const bool admitted = !origin.empty() && options.admit_origin && options.admit_origin(origin);
    const std::string site = req.header("Sec-Fetch-Site");
    if (options.admit_origin && !admitted && req.method != "OPTIONS" &&
        (!origin.empty() || site == "cross-site" || site == "same-site")) {
        refuse(res, "Cross-origin request refused");
        res.add_header("Vary", "Origin");
        return;
    }
    if (req.method == "OPTIONS" && !origin.empty()) {
        if (!admitted) refuse(res, "Cross-origin request refused");
        res.add_header("Vary", "Origin");
        res.add_header("Vary", "Access-Control-Request-Method");
        res.add_header("Vary", "Access-Control-Request-Headers");
        std::string method = upper(req.header("Access-Control-Request-Method"));
        std::string headers = req.header("Access-Control-Request-Headers");
        if (!admitted || !method_allowed(method) || !headers_allowed(headers)) return;
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Access-Control-Allow-Methods", method);
        if (!headers.empty()) res.set_header("Access-Control-Allow-Headers", headers);
        return;
    }
    router.dispatch(req, res);
    if (origin.empty()) {
        res.headers.erase("Access-Control-Allow-Origin");
        return;
    }
    res.add_header("Vary", "Origin");
    if (admitted && method_allowed(req.method)) {
        res.set_header("Access-Control-Allow-Origin", origin);
        return;
    }
    std::erase_if(res.headers, [](const auto& h) { return is_cors_header(h.first); });
}

// Runs the work that answers hand on once they have been written, one job
// after another, so that no connection thread waits for it.
class AfterWorker {
  public:
    AfterWorker() : thread_([this] { run(); }) {}
    ~AfterWorker() {
        {
            std::lock_guard lk(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void post(std::vector<std::function<void()>> jobs) {
        {
            std::lock_guard lk(mu_);
            for (auto& j : jobs) queue_.push_back(std::move(j));
        }
        cv_.notify_all();
    }
    // Waits until every job posted so far has run; a job that waits for its
    // own worker would never end, so the worker itself does not wait.
    void drain() {
        if (std::this_thread::get_id() == thread_.get_id()) return;
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
    }

  private:
    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return done_ || !queue_.empty(); });
            if (queue_.empty()) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lk.unlock();
            try {
                job();
            } catch (const std::exception& e) {
                helpers::PrintErrorf("After answer: %s", e.what());
            } catch (...) {
                helpers::PrintError("After answer: unexpected error");
            }
            job = nullptr;  // what the job holds goes before a drain returns
            lk.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool done_ = false;
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace

std::expected<std::pair<std::string, int>, std::string> SplitAddress(const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return std::unexpected("address " + address + ": missing port");
    std::string host = address.substr(0, colon);
    std::string port_text = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = "0.0.0.0";
    int port = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || ec != std::errc() || p != port_text.data() + port_text.size() || port < 0 ||
        port > 65535)
        return std::unexpected("address " + address + ": invalid port");
    return std::pair{host, port};
}

struct Server::Impl {
    const Router& router;
    ServerOptions options;
    detail::KeepAliveServer http;
    AfterWorker after;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};
    std::atomic<bool> bound{false};
    int port = 0;

    Impl(const Router& r, ServerOptions o)
        : router(r),
          options(o),
          http(detail::KeepAliveServer::Limits{
              .threads = static_cast<size_t>(std::max(o.threads, 2)),
              .max_idle = static_cast<size_t>(std::max(o.max_idle_connections, 0)),
              .max_pending = static_cast<size_t>(std::max(o.max_pending_connections, 1)),
              .max_pending_per_peer = static_cast<size_t>(std::max(o.max_pending_per_peer, 1)),
              .header_timeout = std::chrono::seconds(std::clamp(o.request_header_timeout_s, 1, 3600)),
              .body_timeout = std::chrono::seconds(std::clamp(o.request_body_timeout_s, 1, 3600)),
              .max_body = o.max_body_bytes,
              .refusal = RefusalAnswer}) {}

    void handle(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);
    // An HTTP/1.0 client reads no chunks: a stream goes to it unframed, ended by
    // the close of its connection.
    void write_out(Response& res, httplib::Response& hres, bool http10);
};

void Server::Impl::handle(const httplib::Request& hreq, httplib::Response& hres,
                          const httplib::ContentReader* reader) {
    auto& marks = detail::KeepAliveServer::marks();
    marks.handled = true;
    detail::RequestHead* head = marks.head;
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    req.remote_addr = hreq.remote_addr + ":" + std::to_string(hreq.remote_port);
    // The headers as sent when the server read the head itself; else as httplib read them.
    if (head)
        for (auto& [k, v] : head->headers) req.headers.emplace(std::move(k), std::move(v));
    else
        for (const auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
    for (const auto& [k, v] : hreq.params) req.query.emplace(k, v);

    // Where the next request would begin is unknown after these.
    auto refuse_and_close = [&](std::string_view reason) {
        marks.close = true;
        refuse(hres, reason);
        hres.set_header("Connection", "close");
    };
    using Body = detail::RequestHead::Body;
    if (head && head->body == Body::Invalid) return refuse_and_close("Malformed request");

    // A request that declares no body (neither a length nor chunks) has
    // none: waiting for one would only end at the read timeout.
    bool declares_body = hreq.has_header("Content-Length") || hreq.has_header("Transfer-Encoding");
    // A declared length beyond the cap is refused before any of it is read
    // (httplib would read it all to skip it).
    if (declares_body && !hreq.has_header("Transfer-Encoding") &&
        hreq.get_header_value<uint64_t>("Content-Length") > options.max_body_bytes)
        return refuse_and_close("Request body too large");
    if (!reader && declares_body) {
        // A method whose route reads no body (GET, HEAD, OPTIONS): its body
        // is read and dropped, so that the next request on the connection is
        // the one the client sent next; chunks are refused.
        if (!head || head->body != Body::Length || !marks.stream->discard(head->length))
            return refuse_and_close("Bad request body");
    } else if (reader && declares_body) {
        size_t total = 0;
        bool too_large = false;
        auto take = [&](std::string& into, const char* data, size_t n) {
            total += n;
            if (total > options.max_body_bytes) {
                too_large = true;
                return false;
            }
            into.append(data, n);
            return true;
        };
        bool ok;
        if (hreq.is_multipart_form_data()) {
            UploadedFile* current = nullptr;
            ok = (*reader)(
                [&](const httplib::MultipartFormData& part) {
                    auto it = req.files.emplace(
                        part.name, UploadedFile{part.name, part.filename, part.content_type, {}});
                    current = &it->second;
                    return true;
                },
                [&](const char* data, size_t n) { return current && take(current->content, data, n); });
        } else {
            ok = (*reader)([&](const char* data, size_t n) { return take(req.body, data, n); });
        }
        if (!ok) {
            // httplib refuses a declared length beyond the cap itself (413).
            too_large = too_large || hres.status == 413;
            return refuse_and_close(too_large ? "Request body too large" : "Bad request body");
        }
    }

    Response res;
    if (host_admitted(options, port, req, res)) serve_with_cors(router, options, req, res);
    write_out(res, hres, hreq.version == "HTTP/1.0");
}

void Server::Impl::write_out(Response& res, httplib::Response& hres, bool http10) {
    hres.status = res.status;
    std::string content_type = res.content_type;
    for (const auto& [k, v] : res.headers) {
        if (strcasecmp(k.c_str(), "Content-Type") == 0) {
            if (content_type.empty()) content_type = v;
            continue;
        }
        // The HTTP library states the length of the body it sends itself (a
        // range's, or none when chunked): a second header would repeat or
        // contradict it.
        if (strcasecmp(k.c_str(), "Content-Length") == 0) continue;
        hres.headers.emplace(k, v);
    }
    if (content_type.empty()) content_type = "text/plain; charset=utf-8";

    // The work handed on starts once the answer has been written, whatever
    // its body.
    if (!res.after.empty())
        detail::KeepAliveServer::marks().answered = [this, jobs = std::move(res.after)]() mutable {
            after.post(std::move(jobs));
        };

    if (res.stream) {
        auto stream = std::move(res.stream);
        detail::ConnectionStream* conn = detail::KeepAliveServer::marks().stream;
        auto provide = [this, stream, conn](size_t, httplib::DataSink& sink) {
            bool failed = false;
            StreamSink ours;
            ours.write = [&](std::string_view data) {
                if (failed || stopping) return false;
                failed = !sink.write(data.data(), data.size());
                return !failed;
            };
            // A stream without an end (events) ends when its peer goes.
            ours.is_writable = [&] {
                return !failed && !stopping && sink.is_writable() && !(conn && conn->peer_gone());
            };
            try {
                stream(ours);
            } catch (const std::exception& e) {
                helpers::PrintErrorf("Stream: %s", e.what());
                failed = true;
            } catch (...) {
                failed = true;
            }
            if (failed || ours.broken) return false;
            sink.done();
            return true;
        };
        if (http10)
            hres.set_content_provider(content_type, provide);
        else
            hres.set_chunked_content_provider(content_type, provide);
        return;
    }
    // The HTTP library's set_content copies the body: a large one (an answer
    // of megabytes) is handed over as it is instead.
    if (res.body.size() >= kMovedBody) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        hres.set_content_provider(
            body->size(), content_type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, std::min(length, body->size() - offset));
            });
        return;
    }
    if (!res.body.empty() || !res.content_type.empty()) hres.set_content(std::move(res.body), content_type);
}

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {
    // A peer that goes away must fail the write, not end the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });

    auto& http = impl_->http;
    http.set_tcp_nodelay(true);
    // SO_REUSEADDR only: a second server must not share a port that is taken.
    http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_read_timeout(options.read_timeout_s, 0);
    http.set_write_timeout(options.write_timeout_s, 0);
    http.set_keep_alive_timeout(options.keep_alive_timeout_s);
    http.set_keep_alive_max_count(static_cast<size_t>(std::max(options.keep_alive_max_requests, 1)));
    http.set_payload_max_length(options.max_body_bytes);
    http.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "unexpected error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            helpers::PrintErrorf("Request %s %s failed: %s", req.method, req.path, what);
            refuse(res, "Unexpected error");
            // It may have left its body partly read.
            res.set_header("Connection", "close");
            detail::KeepAliveServer::marks().close = true;
        });
    // httplib's own refusals (a request line or head it cannot read, a path
    // too long) answer the envelope too, and end the connection: what
    // follows such a head cannot be trusted to begin a request. Our own
    // answers pass as they are (the router's plain 404 and 405).
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            auto& marks = detail::KeepAliveServer::marks();
            if (marks.handled) return httplib::Server::HandlerResponse::Unhandled;
            const int status = res.status;
            refuse(res, status == 414   ? "Request URI too long"
                        : status == 413 ? "Request body too large"
                        : status == 400 ? "Malformed request"
                                        : "Unexpected error");
            res.set_header("Connection", "close");
            marks.close = true;
            return httplib::Server::HandlerResponse::Handled;
        }));
    // httplib adds its Keep-Alive header to an answer that closes.
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.get_header_value("Connection") == "close") res.headers.erase("Keep-Alive");
    });

    Impl* impl = impl_.get();
    auto plain = [impl](const httplib::Request& q, httplib::Response& s) { impl->handle(q, s, nullptr); };
    auto with_body = [impl](const httplib::Request& q, httplib::Response& s,
                            const httplib::ContentReader& r) { impl->handle(q, s, &r); };
    const std::string all = ".*";
    http.Get(all, plain);
    http.Options(all, plain);
    // Bodies are read through our own capped reader; the plain forms serve
    // requests that httplib expects no body for.
    http.Post(all, plain);
    http.Put(all, plain);
    http.Patch(all, plain);
    http.Delete(all, plain);
    http.Post(all, httplib::Server::HandlerWithContentReader(with_body));
    http.Put(all, httplib::Server::HandlerWithContentReader(with_body));
    http.Patch(all, httplib::Server::HandlerWithContentReader(with_body));
    http.Delete(all, httplib::Server::HandlerWithContentReader(with_body));
}

Server::~Server() {
    stop();
    impl_->http.close_listener();
}

std::expected<int, std::string> Server::bind(const std::string& address) {
    auto parts = SplitAddress(address);
    if (!parts) return std::unexpected(parts.error());
    auto [host, port] = *parts;
    errno = 0;
    if (port == 0) {
        int p = impl_->http.bind_to_any_port(host);
        if (p <= 0)
            return std::unexpected("listen tcp " + address + ": " + std::strerror(errno ? errno : EINVAL));
        port = p;
    } else if (!impl_->http.bind_to_port(host, port)) {
        return std::unexpected("listen tcp " + address + ": " + std::strerror(errno ? errno : EADDRINUSE));
    }
    impl_->http.widen_backlog();
    impl_->port = port;
    impl_->bound = true;
    return port;
}

void Server::serve() {
    if (!impl_->bound || impl_->stopping) return;
    impl_->serving = true;
    impl_->http.listen_after_bind();
    impl_->serving = false;
}

void Server::stop() {
    impl_->stopping = true;
    if (!impl_->serving) {
        impl_->http.close_listener();
        return;
    }
    // listen_after_bind marks itself running only once it has started.
    for (int i = 0; i < 2000 && impl_->serving && !impl_->http.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->http.stop();
    impl_->http.close_waiting();
}

void Server::finish_after_work() {
    impl_->after.drain();
}

bool Server::stopping() const {
    return impl_->stopping;
}

int Server::port() const {
    return impl_->port;
}

}  // namespace tolva::api
