#include "api/http/server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <map>
#include <optional>
#include <thread>

#include "api/helpers/log.h"
#include "api/http/address.h"
#include "api/http/connection_stream.h"
#include "api/http/form_data.h"
#include "api/http/server_keepalive.h"
#include "api/models/api_result.h"

namespace tolva::api {

namespace {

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
    return name.size() > 15 && detail::SameName(std::string_view(name).substr(0, 15), "Access-Control-");
}

// A refusal of the server itself, before any handler: the envelope's error
// answer like every other refusal, without cross-origin headers (no page of
// another origin is to read it).
void refuse(Response& res, std::string_view reason) {
    res = Response{};
    models::APIResult{}.SetError(res, reason);
    std::erase_if(res.headers, [](const auto& h) { return is_cors_header(h.first); });
}

const char* reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 417: return "Expectation Failed";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "";
    }
}

std::string status_line(int status) {
    if (status < 100 || status > 999) status = 500;
    return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
}

// A header that could end its line early (a CR, LF or NUL in it) is not written.
bool writable_field(std::string_view name, std::string_view value) {
    auto clean = [](std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; };
    return !name.empty() && clean(name) && clean(value);
}

// The whole answer to a request whose framing is refused: the RFC's status,
// the envelope's error as its body (none to a HEAD), the server's fields,
// and the close.
std::string RefusalAnswer(const ServerOptions& options, int status, std::string_view reason, bool head_only) {
    Response res;
    refuse(res, reason);
    std::string head = status_line(status);
    // A connection shed under load may come back after a second.
    if (status == 503) head += "Retry-After: 1\r\n";
    for (const auto& [k, v] : options.fields)
        if (writable_field(k, v)) head += k + ": " + v + "\r\n";
    return head + "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(res.body.size()) + "\r\n\r\n" + (head_only ? std::string() : res.body);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of a path (plus_is_space false) or of a query's names and values.
std::string decode_url(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else if (plus_is_space && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

void parse_query(std::string_view q, std::multimap<std::string, std::string>& into) {
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        if (!pair.empty()) {
            auto eq = pair.find('=');
            into.emplace(decode_url(pair.substr(0, eq), true),
                         eq == std::string_view::npos ? std::string() : decode_url(pair.substr(eq + 1), true));
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
}

// The lower-case host and the port that a well-formed Host value names
// ("name:port", "[v6]:port"; without a port, or with an empty one, the
// default one).
std::pair<std::string, int> split_host(std::string_view value) {
    std::string_view name = value, port_text;
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        name = value.substr(0, close + 1);
        port_text = value.substr(std::min(close + 2, value.size()));
    } else if (auto colon = value.find(':'); colon != std::string_view::npos) {
        name = value.substr(0, colon);
        port_text = value.substr(colon + 1);
    }
    int port = 80;
    if (!port_text.empty()) std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return {std::move(lower), port};
}

// Where the options name the server's hosts, a request is served only when
// its Host (well formed: the request's reader refused any other) names one of
// them and the bound port. An HTTP/1.0 request may leave it out: it names no
// other host then. Answers false with the refusal written.
bool host_admitted(const ServerOptions& options, int port, const Request& req, Response& res) {
    if (!options.admit_host || !req.headers.contains("Host")) return true;
    auto [name, named_port] = split_host(trim(req.header("Host")));
    if (named_port != port || !options.admit_host(name)) {
        refuse(res, "Host not served here");
        return false;
    }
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
    // Jobs of an answer being written come: a drain waits for them too, so
    // that a client that has read the answer may count on its work.
    void expect() {
        std::lock_guard lk(mu_);
        ++coming_;
    }
    // The jobs of an answer expected before.
    void post(std::vector<std::function<void()>> jobs) {
        {
            std::lock_guard lk(mu_);
            --coming_;
            for (auto& j : jobs) queue_.push_back(std::move(j));
        }
        cv_.notify_all();
    }
    // Waits until every job posted or expected so far has run; a job that
    // waits for its own worker would never end, so the worker itself does not
    // wait.
    void drain() {
        if (std::this_thread::get_id() == thread_.get_id()) return;
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return queue_.empty() && !busy_ && coming_ == 0; });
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
    size_t coming_ = 0;  // answers being written whose jobs are not posted yet
    bool done_ = false;
    bool busy_ = false;
    std::thread thread_;
};

// An address written as a Host header writes it: "1.2.3.4" or "[::1]".
bool IsAddressLiteral(std::string_view name) {
    unsigned char buf[sizeof(in6_addr)];
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return ::inet_pton(AF_INET6, std::string(name.substr(1, name.size() - 2)).c_str(), buf) == 1;
    return ::inet_pton(AF_INET, std::string(name).c_str(), buf) == 1;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

// Listening on every interface, a server is also called by any of the
// machine's addresses, so every address literal counts: only a name can be
// pointed at this machine by somebody else's name server.
std::function<bool(std::string_view)> OwnHostNames(const std::string& address, const std::string& extra) {
    std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
    bool any_address = false;
    if (auto parts = SplitAddress(address)) {
        const std::string& host = parts->first;
        any_address = host == "0.0.0.0" || host == "::";
        if (!any_address)
            names.push_back(LowerCase(host.find(':') == std::string::npos ? host : "[" + host + "]"));
    }
    for (size_t pos = 0; pos <= extra.size();) {
        size_t comma = std::min(extra.find(',', pos), extra.size());
        std::string_view name = std::string_view(extra).substr(pos, comma - pos);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
        while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
        if (!name.empty()) names.push_back(LowerCase(name));
        pos = comma + 1;
    }
    return [names = std::move(names), any_address](std::string_view name) {
        if (std::find(names.begin(), names.end(), name) != names.end()) return true;
        return any_address && IsAddressLiteral(name);
    };
}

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
    AfterWorker after;
    std::atomic<bool> stopping{false};
    int port = 0;
    detail::KeepAliveServer http;

    Impl(const Router& r, ServerOptions o)
        : router(r),
          options(o),
          http(
              detail::KeepAliveServer::Limits{
                  .threads = static_cast<size_t>(std::max(o.threads, 2)),
                  .max_idle = static_cast<size_t>(std::max(o.max_idle_connections, 0)),
                  .max_pending = static_cast<size_t>(std::max(o.max_pending_connections, 1)),
                  .max_pending_per_peer = static_cast<size_t>(std::max(o.max_pending_per_peer, 1)),
                  .header_timeout = std::chrono::seconds(std::clamp(o.request_header_timeout_s, 1, 3600)),
                  .body_timeout = std::chrono::seconds(std::clamp(o.request_body_timeout_s, 1, 3600)),
                  .max_body = o.max_body_bytes,
                  .refusal = [this](int status, std::string_view reason, bool head_only) {
                      return RefusalAnswer(options, status, reason, head_only);
                  },
                  .write_timeout = std::chrono::seconds(std::clamp(o.write_timeout_s, 1, 86400)),
                  .keep_alive = std::chrono::seconds(std::clamp(o.keep_alive_timeout_s, 0, 86400)),
                  .max_requests = static_cast<size_t>(std::max(o.keep_alive_max_requests, 1)),
                  .min_rate = std::max<size_t>(o.min_transfer_rate, 1),
                  .clock = o.clock},
              [this](detail::ConnectionStream& s, detail::Clock::time_point body_until, bool last) {
                  return serve(s, body_until, last);
              }) {}

    // Serves the request that has arrived on `s`; whether its connection goes on.
    bool serve(detail::ConnectionStream& s, detail::Clock::time_point body_until, bool last);
    // Reads the request's body and hands the request to the router; false
    // with the refusal written when it cannot be served.
    bool answer(detail::ConnectionStream& s, detail::RequestHead head, bool last);
    // Writes the answer; false when the connection cannot go on.
    bool write_out(detail::ConnectionStream& s, Response& res, bool head_only, bool http10, bool close);
};

bool Server::Impl::serve(detail::ConnectionStream& s, detail::Clock::time_point body_until, bool last) {
    if (auto refused = s.begin_request(body_until)) {
        s.send(RefusalAnswer(options, refused.status, refused.reason, refused.head));
        return false;
    }
    return answer(s, s.take_head(), last);
}

bool Server::Impl::answer(detail::ConnectionStream& s, detail::RequestHead head, bool last) {
    // The router serves a HEAD as a GET: what it was is known from here.
    const bool head_only = head.method == "HEAD";
    auto refuse_and_close = [&](int status, std::string_view reason) {
        s.send(RefusalAnswer(options, status, reason, head_only));
        return false;
    };
    Request req;
    req.method = std::move(head.method);
    std::string_view target = head.target;
    // The absolute form names the host in the target, in place of the Host header.
    std::optional<std::string> authority;
    if (!target.starts_with('/')) {
        size_t scheme = 0;
        if (detail::SameName(target.substr(0, 7), "http://")) scheme = 7;
        else if (detail::SameName(target.substr(0, 8), "https://")) scheme = 8;
        if (scheme == 0) {
            if (target != "*" || req.method != "OPTIONS") return refuse_and_close(400, "Malformed request");
        } else {
            target.remove_prefix(scheme);
            const size_t end = std::min(target.find_first_of("/?"), target.size());
            authority = std::string(target.substr(0, end));
            target.remove_prefix(end);
            if (!detail::ValidHost(*authority)) return refuse_and_close(400, "Malformed request");
        }
    }
    const size_t q = target.find('?');
    req.path = decode_url(target.substr(0, q), false);
    if (req.path.empty()) req.path = "/";
    if (q != std::string_view::npos) parse_query(target.substr(q + 1), req.query);
    for (auto& [k, v] : head.headers)
        if (!authority || !detail::SameName(k, "Host")) req.headers.emplace(std::move(k), std::move(v));
    if (authority) req.headers.emplace("Host", *authority);
    req.remote_addr = s.remote_ip() + ":" + std::to_string(s.remote_port());

    // The client that waits for leave to send its body is given it.
    if (head.expect_continue && !s.body_waiting() && head.length <= options.max_body_bytes &&
        !s.send("HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    if (auto refused = s.read_body(head, options.max_body_bytes, req.body))
        return refuse_and_close(refused.status, refused.reason);

    bool close = last || head.close;
    Response res;
    const std::string type = req.header("Content-Type");
    if (detail::SameName(std::string_view(type).substr(0, 19), "multipart/form-data")) {
        const auto params = detail::ParseParameterized(type);
        const std::string* boundary = params ? params->param("boundary") : nullptr;
        // The body goes to its parts.
        if (!boundary || !detail::SplitMultipart(std::move(req.body), *boundary, req.files)) {
            refuse(res, "Bad request body");
            write_out(s, res, head_only, head.http10, true);
            return false;
        }
        req.body = std::string();
    }
    try {
        if (host_admitted(options, port, req, res)) serve_with_cors(router, options, req, res);
    } catch (const std::exception& e) {
        helpers::PrintErrorf("Request %s %s failed: %s", req.method, req.path, e.what());
        refuse(res, "Unexpected error");
        close = true;
    } catch (...) {
        helpers::PrintErrorf("Request %s %s failed: unexpected error", req.method, req.path);
        refuse(res, "Unexpected error");
        close = true;
    }
    // What the handler held on its thread goes before the answer is written.
    req.until_handled.clear();
    return write_out(s, res, head_only, head.http10, close) && !close;
}

bool Server::Impl::write_out(detail::ConnectionStream& s, Response& res, bool head_only, bool http10,
                             bool close) {
    // The work handed on starts once the answer has been written (or has failed).
    struct After {
        Impl& impl;
        std::vector<std::function<void()>> jobs;
        After(Impl& i, std::vector<std::function<void()>> j) : impl(i), jobs(std::move(j)) {
            if (!jobs.empty()) impl.after.expect();
        }
        After(const After&) = delete;
        After& operator=(const After&) = delete;
        ~After() {
            if (!jobs.empty()) impl.after.post(std::move(jobs));
        }
    } after_answer{*this, std::move(res.after)};

    s.begin_answer();
    const int status = res.status;
    std::string head = status_line(status);
    std::string content_type = res.content_type;
    for (const auto& [k, v] : res.headers) {
        if (detail::SameName(k, "Content-Type")) {
            if (content_type.empty()) content_type = v;
            continue;
        }
        // The framing and the connection are the server's to state.
        if (detail::SameName(k, "Content-Length") || detail::SameName(k, "Transfer-Encoding") ||
            detail::SameName(k, "Connection") || !writable_field(k, v))
            continue;
        head += k + ": " + v + "\r\n";
    }
    for (const auto& [k, v] : options.fields)
        if (!res.headers.contains(k) && writable_field(k, v)) head += k + ": " + v + "\r\n";
    const bool has_body = !res.body.empty() || !res.content_type.empty() || res.stream;
    if (has_body && writable_field("Content-Type", content_type))
        head += "Content-Type: " + (content_type.empty() ? "text/plain; charset=utf-8" : content_type) + "\r\n";
    // An HTTP/1.0 client reads no chunks: a stream goes to it unframed, ended by the close.
    close = close || (res.stream && http10);
    if (close) head += "Connection: close\r\n";
    const bool bodiless = status < 200 || status == 204 || status == 304;

    if (!res.stream || bodiless) {
        if (!bodiless) head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        head += "\r\n";
        return s.send(head, head_only || bodiless ? std::string_view() : std::string_view(res.body));
    }
    if (!http10) head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    if (head_only) return s.send(head);

    // Each piece of an event stream has a deadline of its own; the pieces of
    // any other answer share one.
    const bool events = detail::SameName(std::string_view(content_type).substr(0, 17), "text/event-stream");
    // The head goes out with the first piece, or once the stream asks whether it can write.
    std::string pending = std::move(head);
    bool failed = false;
    StreamSink ours;
    ours.write = [&](std::string_view data) {
        if (failed || stopping) return false;
        if (data.empty()) return true;  // an empty chunk would end the body
        if (!http10) {
            char size[20];
            auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
            pending.append(size, end);
            pending += "\r\n";
        }
        // The piece goes out from where it is: pieces of long answers are
        // megabytes in all.
        if (events) s.begin_answer();
        failed = !s.send(pending, data, http10 ? std::string_view() : std::string_view("\r\n"));
        pending.clear();
        return !failed;
    };
    ours.is_writable = [&] {
        if (failed || stopping) return false;
        if (!pending.empty()) {
            failed = !s.send(pending);
            pending.clear();
        }
        return !failed && s.writable() && !s.peer_gone();
    };
    try {
        res.stream(ours);
    } catch (const std::exception& e) {
        helpers::PrintErrorf("Stream: %s", e.what());
        failed = true;
    } catch (...) {
        failed = true;
    }
    // A stream that broke off must not end as a whole answer.
    if (failed || ours.broken) return false;
    if (!http10) pending += "0\r\n\r\n";
    return s.send(pending) && !close;
}

Server::Server(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {
    // A peer that goes away must fail the write, not end the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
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
    int bound = impl_->http.bind(host, port);
    if (bound <= 0)
        return std::unexpected("listen tcp " + address + ": " + std::strerror(errno ? errno : EADDRINUSE));
    impl_->port = bound;
    return bound;
}

void Server::serve() {
    if (impl_->stopping) return;
    impl_->http.listen();
}

void Server::stop() {
    impl_->stopping = true;
    impl_->http.stop();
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
