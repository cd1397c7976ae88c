/*
 * Runs the API under test inside the test process, on its own temporary folder, and talks to it as
 * a client. A TestApi writes and loads its settings before it creates and starts the server; its
 * destructor takes this apart in the opposite order. The get, post, put and del calls lead through
 * request to Request, which turns a reply or a transport failure into an Answer. SseReader works
 * on a raw connection instead, moving bytes from chunks to events. Environment variables and the
 * current application are process-wide concerns, which is why ResetProcessState exists.
 */
#include "tests/support/test_api.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <httplib.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include "api/helpers/log.h"
#include "api/helpers/settings.h"
#include "api/models/db.h"
#include "api/services/auth/certificates.h"
#include "api/services/sync/scheduler.h"
#include "api/services/sync/sync.h"

namespace tolva::test {

namespace {

// Whether a loopback port can be bound now.
bool Bindable(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // The socket is never put into listening and is closed at once. The port is only tested, not
    // reserved.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Below the kernel's ephemeral range: a port handed out there, once closed,
// is the next source port of any connection a parallel test makes, so it was
// taken again before the program under test bound it.
int FreePort() {
    // Used when the file cannot be opened.
    int low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
    // With a range starting at 32768 the ports are 10000 to 32767. Should it start at 1024, max
    // keeps the range valid at 10000 to 10999.
    const int first = 10000, last = std::max(first + 1000, low) - 1;
    static std::mutex mu;
    // Seeded at random so that test programs running side by side try different ports. The
    // generator is shared and not thread-safe, hence the lock.
    static std::mt19937 pick(std::random_device{}());
    std::lock_guard lock(mu);
    std::uniform_int_distribution<int> port(first, last);
    for (int tries = 0; tries < 200; ++tries)
        if (const int p = port(pick); Bindable(p)) return p;
    // 0 means that 200 attempts found no free port.
    return 0;
}

namespace {

Answer from(const httplib::Result& r) {
    Answer a;
    // Without a reply only transport_error is filled in; status, body and JSON keep their initial
    // values.
    if (!r) {
        a.transport_error = httplib::to_string(r.error());
        return a;
    }
    a.status = r->status;
    for (const auto& [k, v] : r->headers) a.headers.emplace(k, v);
    a.body = r->body;
    // Parsing without exceptions yields a discarded value for a body that is not JSON. It is
    // turned into null, so the accessors of Answer fall back to their defaults.
    a.json = nlohmann::json::parse(a.body, nullptr, false);
    if (a.json.is_discarded()) a.json = nullptr;
    return a;
}

httplib::Headers to_headers(const std::multimap<std::string, std::string>& h) {
    httplib::Headers out;
    for (const auto& [k, v] : h) out.emplace(k, v);
    return out;
}

std::multimap<std::string, std::string> with_token(const std::string& token) {
    // An empty token sends no Authorization header at all, which is how a test makes an anonymous
    // request.
    if (token.empty()) return {};
    return {{"Authorization", "Bearer " + token}};
}

}  // namespace

std::string Answer::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

int Answer::api_status() const {
    // -1 stands for an answer without a status, including a failed connection, so a check for 0
    // fails there too.
    return json.is_object() && json.contains("status") ? json["status"].get<int>() : -1;
}

const nlohmann::json& Answer::result() const {
    // Static, because the function returns a reference. Otherwise the reference points into this
    // Answer, which must outlive its use.
    static const nlohmann::json null;
    return json.is_object() && json.contains("result") ? json["result"] : null;
}

std::string Answer::error_reason() const {
    return json.is_object() && json.contains("errorReason") ? json["errorReason"].get<std::string>() : "";
}

std::string Answer::signature() const {
    return json.is_object() && json.contains("signature") ? json["signature"].get<std::string>() : "";
}

// Returns the result exactly as it was sent, with the spacing and number format that parsing would
// lose. The end is searched from the back, since the result may contain the same marker.
std::string Answer::result_text() const {
    auto b = body.find(",\"result\":");
    auto e = body.rfind(",\"total_pages\":");
    if (b == std::string::npos || e == std::string::npos || e < b) return {};
    // The length of the opening marker: from ,"result":[1],"total_pages":1 the text [1] remains.
    b += 10;
    return body.substr(b, e - b);
}

Answer Request(int port, const std::string& method, const std::string& path, const std::string& body,
               const std::multimap<std::string, std::string>& headers) {
    // A new connection for each request, closed afterwards, so no idle connection holds on to the
    // server.
    httplib::Client cli("127.0.0.1", port);
    cli.set_keep_alive(false);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(60, 0);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = to_headers(headers);
    req.body = body;
    // JSON is only the default for a body; a Content-Type given by the caller is kept.
    if (!body.empty() && !req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    return from(cli.send(req));
}

TestApi::TestApi() : TestApi(Options{}) {}

TestApi::TestApi(Options o) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    base_ = root_ + "/Tolva/";
    std::filesystem::create_directories(base_);
    ::setenv("PROGRAMDATA", root_.c_str(), 1);

    app_ = std::make_shared<api::App>(base_);
    // Takes over the clock of the application bound until now, so it has to come before the next
    // line binds the new one.
    app_->clock.set(api::CurrentApp().clock.get());
    // Held as a member, so the application stays bound after the constructor and until the
    // destructor releases it.
    bound_ = std::make_unique<api::AppScope>(*app_);
    // A login starts the scheduler: its runs would land in the middle of a
    // test. The scheduler's own tests choose their tick.
    services::SetSchedulerTickForTests(std::chrono::hours(24 * 365));

    // Port 0 lets the system choose a free port, which port() reports after the start.
    nlohmann::json settings = {
        {"api_address", "127.0.0.1:0"}, {"http_threads", 32}, {"max_event_clients", 16}};
    // Runs after the defaults are set and before the file is written, so a test can override any
    // of them.
    if (o.settings) o.settings(settings);
    std::ofstream(base_ + "settings.json") << settings.dump(2);
    if (auto loaded = helpers::LoadSettings(base_); !loaded)
        throw std::runtime_error("settings: " + loaded.error());
    helpers::SetupLogger("Tolva", "test", 2, 2);
    app_->version = "test";

    // Created only once settings and logger are in place. With start off, the test calls start()
    // itself.
    api_ = std::make_unique<api::Api>(app_);
    if (o.start) start();
}

TestApi::~TestApi() {
    // The server stops first, so that no further answer can start a run while the running ones are
    // waited for.
    stop();
    // The synchronisation runs that answers started end before the API goes
    // (a run still going when the test program ends would outlive the process's statics).
    {
        api::AppScope scope(*app_);
        services::StopRuns();
        // Asked to stop above, the runs get up to 130 seconds to end.
        services::WaitForStartedRuns(std::chrono::seconds(130));
    }
    api_.reset();
    bound_.reset();
    // The log is written out before its folder is deleted.
    helpers::FlushLog();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void TestApi::start() {
    auto port = api_->start();
    if (!port) throw std::runtime_error("API start: " + port.error());
}

void TestApi::stop() {
    if (api_) api_->stop();
}

int TestApi::port() const {
    return api_->port();
}

Answer TestApi::get(const std::string& path, const std::string& token) {
    return request("GET", path, "", with_token(token));
}
Answer TestApi::post(const std::string& path, const std::string& body, const std::string& token) {
    return request("POST", path, body, with_token(token));
}
Answer TestApi::put(const std::string& path, const std::string& body, const std::string& token) {
    return request("PUT", path, body, with_token(token));
}
Answer TestApi::del(const std::string& path, const std::string& token) {
    return request("DELETE", path, "", with_token(token));
}

Answer TestApi::upload(const std::string& path, const std::vector<Part>& parts, const std::string& token) {
    // Does not go through Request, because the client library builds the multipart body and its
    // boundary itself.
    httplib::Client cli("127.0.0.1", port());
    cli.set_keep_alive(false);
    cli.set_read_timeout(60, 0);
    httplib::MultipartFormDataItems items;
    for (const auto& p : parts) items.push_back({p.name, p.content, p.filename, p.content_type});
    return from(cli.Post(path.c_str(), to_headers(with_token(token)), items));
}

Answer TestApi::request(const std::string& method, const std::string& path, const std::string& body,
                        const std::multimap<std::string, std::string>& headers) {
    return Request(port(), method, path, body, headers);
}

// --- server-sent events ---------------------------------------------------------

SseReader::SseReader(int port, const std::string& path,
                     const std::multimap<std::string, std::string>& headers)
    : conn_(port) {
    // A failed connection leaves the object without a status; tests see it there, as nothing is
    // thrown.
    if (!conn_.connected()) return;
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nAccept: text/event-stream\r\n";
    bool has_encoding = false;
    for (const auto& [k, v] : headers) {
        req += k + ": " + v + "\r\n";
        // Header names ignore case, so "accept-encoding" from the caller also prevents the default
        // below.
        has_encoding = has_encoding || strcasecmp(k.c_str(), "Accept-Encoding") == 0;
    }
    if (!has_encoding) req += "Accept-Encoding: gzip, deflate, br\r\n";
    req += "\r\n";
    if (!conn_.send(req)) {
        close();
        return;
    }
    // The head; the stream's bytes follow it.
    const RawAnswer head = conn_.read(true, std::chrono::minutes(1));
    // No complete head came in time, and status_ keeps its initial value.
    if (head.status == 0) return;
    status_ = head.status;
    headers_ = head.fields;
    // Part of the stream may have arrived together with the head. Without taking it over, the
    // first events would be lost.
    raw_ = conn_.take();
    chunked_ = strcasecmp(header("Transfer-Encoding").c_str(), "chunked") == 0;
    if (!chunked_) {
        data_ = std::move(raw_);
        raw_.clear();
    }
}

SseReader::~SseReader() {
    close();
}

void SseReader::close() {
    conn_.close();
}

std::string SseReader::header(const std::string& name) const {
    auto it = headers_.find(name);
    return it == headers_.end() ? std::string() : it->second;
}

bool SseReader::fill(std::chrono::steady_clock::time_point until) {
    // Computed afresh from a fixed deadline, so several calls from next share one timeout instead
    // of each starting a new one.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!conn_.arrives_within(left)) return false;
    raw_ += conn_.take();
    return true;
}

// Alternates between decoding what is buffered and waiting for more. Incomplete chunks and events
// stay in the buffers for the next call, so a timeout loses nothing.
std::optional<std::string> SseReader::next(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Decode whole chunks into data_.
        while (chunked_) {
            auto line_end = raw_.find("\r\n");
            if (line_end == std::string::npos) break;
            // The size is hexadecimal: "1a" means 26 bytes. Parsing stops at the first other
            // character, so an extension after the size is ignored.
            size_t size = std::stoul(raw_.substr(0, line_end), nullptr, 16);
            // The zero-size chunk ends the stream. Events already decoded are still handed out,
            // because ended_ is tested only after the search below.
            if (size == 0) {
                ended_ = true;
                raw_.clear();
                break;
            }
            // Size line, data and both line ends must be there: "5", CRLF, "hello", CRLF needs 1 +
            // 2 + 5 + 2 = 10 bytes. Until then nothing is removed.
            if (raw_.size() < line_end + 2 + size + 2) break;
            data_.append(raw_, line_end + 2, size);
            raw_.erase(0, line_end + 2 + size + 2);
        }
        // One event: lines up to a blank line.
        size_t end;
        // Searched in the decoded bytes, because an event may be spread over several chunks.
        while ((end = data_.find("\n\n")) != std::string::npos) {
            std::string event = data_.substr(0, end);
            data_.erase(0, end + 2);
            std::string out;
            bool has_data = false;
            size_t pos = 0;
            while (pos <= event.size()) {
                size_t e = event.find('\n', pos);
                if (e == std::string::npos) e = event.size();
                std::string line = event.substr(pos, e - pos);
                if (line.starts_with("data:")) {
                    std::string v = line.substr(5);
                    // Just one space belongs to the format; further ones are part of the value.
                    if (!v.empty() && v[0] == ' ') v.erase(0, 1);
                    // Several data lines make one text: "data: a" followed by "data: b" gives "a",
                    // a line break, "b".
                    if (has_data) out += '\n';
                    out += v;
                    has_data = true;
                }
                // At the last line e is the event's size, so pos passes it and the loop ends.
                pos = e + 1;
            }
            // A block without data, such as a comment sent to keep the connection open, is dropped
            // and the search goes on.
            if (has_data) return out;
        }
        if (ended_ || !fill(until)) return std::nullopt;
    }
}

std::string Bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    // 4 is the lowest cost bcrypt accepts, which keeps tests fast. With no random bytes passed in,
    // the library fetches its own, so the same password gives a different hash each time.
    crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt);
    // The returned pointer leads into data, and it is copied into the string before data goes out
    // of scope.
    return crypt_rn(password.c_str(), salt, &data, sizeof data);
}

void ResetProcessState() {
    for (const char* k : {"DATABASE_LOCATION", "ACCOUNT_LOCATION", "DISABLE_SYNC"}) ::unsetenv(k);
    // An empty runner removes one that a test has put in place.
    services::SetSyncRunner({});
    // The session is ended before the database is closed, the same order as in SyncTest::TearDown.
    // Both act on whichever application is current at the time.
    services::End();
    models::CloseTolvaDB();
    services::SetCurrentCertificateFile("");
    services::SetCurrentAccount("", "");
}

}  // namespace tolva::test
