/*
 * Sends HTTP requests through httplib and turns each outcome into an answer or an error text. A
 * sending function first builds a Request, which checks and splits the URL, sets timeouts and
 * headers and starts the overall deadline. Callbacks given to httplib then move the data, watch
 * the deadline and stop a transfer by returning false. Since httplib reports such a stop as a
 * failed request, the real cause is kept in local flags that must be looked at before the result
 * is converted.
 */
#include "api/helpers/http_client.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>

namespace tolva::helpers {

namespace {

struct ParsedUrl {
    std::string origin;  // scheme://host[:port]
    std::string target;  // /path?query
};

// Refuses blanks, control characters and DEL. Bytes above 0x7f pass, as the test is for ASCII
// only.
bool has_unsafe_char(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

std::expected<ParsedUrl, std::string> parse_url(const std::string& url) {
    auto sep = url.find("://");
    if (sep == std::string::npos) return std::unexpected("invalid URL: " + url);
    std::string scheme = url.substr(0, sep);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return std::unexpected("unsupported URL scheme: " + scheme);
    // Control characters or blanks would end up in the request line.
    if (has_unsafe_char(url)) return std::unexpected("invalid URL: characters that need encoding");
    auto rest = sep + 3;
    // The host ends at a path, a query or a fragment, whichever comes first, so a URL without a
    // path is split correctly too.
    auto slash = url.find_first_of("/?#", rest);
    std::string host = url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    // Only the host part is searched for '@': user names in the URL are refused, while an '@' in
    // the path or query is accepted.
    if (host.empty() || host.find('@') != std::string::npos)
        return std::unexpected("invalid URL host: " + url);
    ParsedUrl p;
    p.origin = scheme + "://" + host;
    p.target = slash == std::string::npos ? "/" : url.substr(slash);
    if (auto hash = p.target.find('#'); hash != std::string::npos) p.target.erase(hash);
    if (p.target.empty() || p.target[0] != '/') p.target.insert(0, "/");
    return p;
}

using Clock = std::chrono::steady_clock;

// One prepared request: the URL, its client, the headers and the deadline. It is built through
// make, because a constructor could not return the error text for a bad URL.
class Request {
  public:
    static std::expected<Request, std::string> make(const std::string& url, const HttpOptions& o) {
        auto p = parse_url(url);
        if (!p) return std::unexpected(p.error());
        Request r(std::move(*p), o);
        if (!r.client_->is_valid()) return std::unexpected("invalid URL: " + url);
        return r;
    }

    httplib::Client& client() { return *client_; }
    const std::string& target() const { return url_.target; }
    const httplib::Headers& headers() const { return headers_; }

    // False once the whole request has outlived its overall limit.
    bool in_time() const { return deadline_ == Clock::time_point{} || Clock::now() < deadline_; }

    std::expected<HttpAnswer, std::string> answer(const httplib::Result& res) const {
        if (!res) {
            // A callback that stopped at the deadline looks like any other transport error, so the
            // clock is asked again to name the timeout. An answer that did arrive is returned even
            // if the deadline has passed since.
            if (!in_time()) return std::unexpected("request timed out: " + url_.origin + url_.target);
            return std::unexpected("request failed: " + httplib::to_string(res.error()) + " (" + url_.origin +
                                   url_.target + ")");
        }
        HttpAnswer a;
        a.status = res->status;
        a.body = res->body;
        for (const auto& [k, v] : res->headers) a.headers.emplace(k, v);
        return a;
    }

  private:
    Request(ParsedUrl url, const HttpOptions& o)
        : url_(std::move(url)), client_(std::make_unique<httplib::Client>(url_.origin)) {
        // A zero or negative timeout becomes 1 ms.
        auto ms = [](int v) { return std::chrono::milliseconds(std::max(v, 1)); };
        // The overall limit is checked as data moves; a wait for data is
        // bounded by it too, so that a peer gone silent is given up within
        // it and not only at the read limit.
        auto within = [&](int v) { return o.total_timeout_ms > 0 ? std::min(v, o.total_timeout_ms) : v; };
        // With a read limit of 30000 and an overall limit of 10000, each wait for data is cut to
        // 10000 ms. An overall limit of 0 leaves the separate limits as they are.
        client_->set_connection_timeout(ms(within(o.connect_timeout_ms)));
        client_->set_read_timeout(ms(within(o.read_timeout_ms)));
        client_->set_write_timeout(ms(within(o.read_timeout_ms)));
        client_->set_tcp_nodelay(true);
        client_->set_keep_alive(false);
        client_->set_url_encode(false);  // callers encode (UrlEncode); blanks are refused above
        for (const auto& [k, v] : o.headers) headers_.emplace(k, v);
        // The clock starts here, before connecting, so connection time counts towards the overall
        // limit.
        if (o.total_timeout_ms > 0) deadline_ = Clock::now() + std::chrono::milliseconds(o.total_timeout_ms);
    }

    // Must stay declared before client_: members are initialised in this order, and the client is
    // built from url_.origin.
    ParsedUrl url_;
    std::unique_ptr<httplib::Client> client_;
    httplib::Headers headers_;
    Clock::time_point deadline_{};
};

}  // namespace

// The map orders its keys case-sensitively, so a plain lookup would miss "content-type" when asked
// for "Content-Type"; hence the scan. An absent header and an empty one both give "".
std::string HttpAnswer::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return {};
}

std::expected<HttpAnswer, std::string> HttpGet(const std::string& url, const HttpOptions& o) {
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    // httplib calls this as the body arrives, and false aborts the transfer.
    auto res = r->client().Get(r->target(), r->headers(), [&](uint64_t, uint64_t) { return r->in_time(); });
    return r->answer(res);
}

std::expected<HttpAnswer, std::string> HttpProbe(const std::string& url, const HttpOptions& o) {
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    std::optional<HttpAnswer> head;
    auto res = r->client().Get(
        r->target(), r->headers(),
        [&](const httplib::Response& res) {
            // The status and headers are copied here because returning false makes httplib fail
            // the call, and the result then carries no response.
            head.emplace();
            head->status = res.status;
            for (const auto& [k, v] : res.headers) head->headers.emplace(k, v);
            return false;
        },
        [](const char*, size_t) { return false; });
    // A filled head means the server answered, so it takes precedence over the error caused by
    // stopping on purpose.
    if (head) return std::move(*head);
    return r->answer(res);
}

std::expected<HttpAnswer, std::string> HttpPost(const std::string& url, const std::string& body,
                                                const std::string& content_type, const HttpOptions& o) {
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    // Sent as a request of our own so that the overall limit also bounds the
    // answer's arrival.
    httplib::Request req;
    req.method = "POST";
    req.path = r->target();
    req.headers = r->headers();
    req.set_header("Content-Type", content_type);
    req.body = body;
    req.progress = [&](uint64_t, uint64_t) { return r->in_time(); };
    // With a limit, the body is taken as it arrives and the read stops at it.
    std::string received;
    bool too_large = false;
    if (o.max_answer_bytes > 0)
        req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
            // The test comes before the append, so the buffer never exceeds the limit. With a
            // limit of 10 and 8 bytes held, a piece of 2 is taken and a piece of 3 ends the
            // transfer.
            if (received.size() + n > o.max_answer_bytes) {
                too_large = true;
                return false;
            }
            received.append(data, n);
            return true;
        };
    auto res = r->client().send(req);
    // Must come before answer(), which would report the stopped read as a general request failure.
    if (too_large)
        return std::unexpected("the answer is larger than " + std::to_string(o.max_answer_bytes) + " bytes");
    auto answer = r->answer(res);
    // With a receiver set, httplib does not fill the response's own body, so the collected bytes
    // are put in its place.
    if (answer && o.max_answer_bytes > 0) answer->body = std::move(received);
    return answer;
}

std::expected<HttpAnswer, std::string> HttpPostMultipart(const std::string& url,
                                                         const std::vector<MultipartPart>& parts,
                                                         const HttpOptions& o) {
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    httplib::MultipartFormDataItems items;
    items.reserve(parts.size());
    // Each part is copied, content included, so the form is held in memory during the call.
    // HttpPostFile reads large files from disk instead.
    for (const auto& p : parts) items.push_back({p.name, p.content, p.filename, p.content_type});
    auto res = r->client().Post(r->target(), r->headers(), items);
    return r->answer(res);
}

std::expected<HttpAnswer, std::string> HttpDownload(const std::string& url, const std::string& file_path,
                                                    const std::function<bool(uint64_t, uint64_t)>& progress,
                                                    const HttpOptions& o) {
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    // The URL has been checked by now, so a bad one does not touch the file. From here on earlier
    // content is gone, even if the request fails.
    std::ofstream out(file_path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("cannot create " + file_path);

    uint64_t total = 0, received = 0;
    bool write_failed = false, stopped = false;
    auto on_response = [&](const httplib::Response& res) {
        auto len = res.get_header_value("Content-Length");
        // Only a length made of digits is used; otherwise total stays 0, which tells the progress
        // callback that the size is unknown.
        if (!len.empty() &&
            std::all_of(len.begin(), len.end(), [](unsigned char c) { return std::isdigit(c); }))
            total = std::strtoull(len.c_str(), nullptr, 10);
        // Progress is called once with 0 bytes before any data, so the caller learns the size
        // early and can refuse the download.
        if (progress && !progress(0, total)) {
            stopped = true;
            return false;
        }
        return true;
    };
    // The status is not considered here: the body of an error answer is written to the file as
    // well, and the caller finds the status in the returned answer.
    auto on_data = [&](const char* data, size_t n) {
        if (!r->in_time()) return false;
        out.write(data, static_cast<std::streamsize>(n));
        if (!out) {
            write_failed = true;
            return false;
        }
        received += n;
        if (progress && !progress(received, total)) {
            stopped = true;
            return false;
        }
        return true;
    };
    auto res = r->client().Get(r->target(), r->headers(), on_response, on_data);
    // Closing flushes the stream's buffer, so a full disk may only show now. That is why the
    // stream is tested again below.
    out.close();
    if (write_failed) return std::unexpected("cannot write " + file_path);
    if (stopped) return std::unexpected("download stopped");
    if (!out) return std::unexpected("cannot write " + file_path);
    auto a = r->answer(res);
    if (a) a->body.clear();
    return a;
}

namespace {

// Closes the descriptor it owns.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The boundary must not occur in the file being sent, which is not searched for it; 24 random
// characters make a clash very unlikely. The -1 leaves out the terminating NUL of kChars.
std::string FormBoundary() {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device rd;
    std::string b = "----TolvaFormBoundary";
    for (int i = 0; i < 24; ++i) b += kChars[rd() % (sizeof kChars - 1)];
    return b;
}

}  // namespace

std::expected<HttpAnswer, std::string> HttpPostFile(const std::string& url, const std::string& field,
                                                    const std::string& filename, const std::string& file_path,
                                                    const HttpOptions& o) {
    // The names go into a header line of the form between quotes.
    auto plain = [](const std::string& s) {
        return !s.empty() && std::none_of(s.begin(), s.end(), [](unsigned char c) {
            return c < 0x20 || c == 0x7f || c == '"' || c == '\\';
        });
    };
    // A quote or line break in a name would end the quoted value or the header line early and
    // change the form, so such names are refused, not escaped.
    if (!plain(field) || !plain(filename)) return std::unexpected("invalid form field or file name");
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    FileDescriptor file{::open(file_path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected("cannot open " + file_path);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected("cannot read " + file_path);
    // The size is taken once and goes into the announced length. Bytes appended to the file later
    // are not sent.
    const auto size = static_cast<size_t>(st.st_size);

    const std::string boundary = FormBoundary();
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                             "\"; filename=\"" + filename +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const size_t total = head.size() + size + tail.size();
    bool read_failed = false;
    std::vector<char> buf(64 * 1024);
    // httplib asks for the body by offset, and the three ranges are the form's head, the file and
    // the tail. With a head of 200 bytes, a file of 1000 and a tail of 50, offset 200 is the
    // file's first byte and offset 1200 the tail's first. An empty file has no middle range. Each
    // call may supply less than length, and httplib then asks again from the new offset.
    auto provider = [&](size_t offset, size_t length, httplib::DataSink& sink) {
        if (!r->in_time()) return false;
        if (offset < head.size()) {
            size_t n = std::min(length, head.size() - offset);
            return sink.write(head.data() + offset, n);
        }
        if (offset < head.size() + size) {
            size_t at = offset - head.size();
            size_t want = std::min({length, buf.size(), size - at});
            // pread takes its position from the offset, so no file position has to be kept in step
            // with httplib.
            ssize_t got = ::pread(file.fd, buf.data(), want, static_cast<off_t>(at));
            // The file must not shrink under the announced length.
            if (got <= 0) {
                read_failed = true;
                return false;
            }
            return sink.write(buf.data(), static_cast<size_t>(got));
        }
        size_t at = offset - head.size() - size;
        return sink.write(tail.data() + at, std::min(length, tail.size() - at));
    };
    auto res = r->client().Post(r->target(), r->headers(), total, provider,
                                "multipart/form-data; boundary=" + boundary);
    // Checked first, since the stopped upload would otherwise appear as a transport error.
    if (read_failed) return std::unexpected("cannot read " + file_path);
    return r->answer(res);
}

std::expected<HttpAnswer, std::string> HttpPostToFile(const std::string& url, const std::string& file_path,
                                                      const HttpOptions& o) {
    auto r = Request::make(url, o);
    if (!r) return std::unexpected(r.error());
    std::ofstream out(file_path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("cannot create " + file_path);
    constexpr size_t kKeptBody = 64 * 1024;

    std::optional<HttpAnswer> head;
    bool write_failed = false;
    httplib::Request req;
    req.method = "POST";
    req.path = r->target();
    req.headers = r->headers();
    // Runs before the first piece of the body, so the receiver below can choose by status where
    // the data goes.
    req.response_handler = [&](const httplib::Response& res) {
        head.emplace();
        head->status = res.status;
        for (const auto& [k, v] : res.headers) head->headers.emplace(k, v);
        return true;
    };
    req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
        if (!r->in_time()) return false;
        // An error body goes into the answer and not into the file. With 60 KB kept, a piece of 8
        // KB adds only 4 KB; the rest is read and dropped so that the request still ends normally.
        if (head && head->status != 200) {
            if (head->body.size() < kKeptBody)
                head->body.append(data, std::min(n, kKeptBody - head->body.size()));
            return true;
        }
        out.write(data, static_cast<std::streamsize>(n));
        if (!out) {
            write_failed = true;
            return false;
        }
        return true;
    };
    auto res = r->client().send(req);
    out.close();
    if (write_failed || !out) return std::unexpected("cannot write " + file_path);
    // An answer that broke off fails here although head is filled, so a partly written file is not
    // reported as success.
    if (!res) return r->answer(res);
    if (!head) return std::unexpected("request failed: no answer");
    return std::move(*head);
}

// Works byte by byte, so "a/b c" becomes "a%2Fb%20c" and a two-byte UTF-8 character becomes two
// escapes. The slash is encoded too: encode path segments one at a time, not a whole path.
std::string UrlEncode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace tolva::helpers
