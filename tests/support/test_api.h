// Drives the real API over HTTP on loopback from tests.
//
// TestApi makes a fresh temporary base folder (PROGRAMDATA points at it), writes
// its settings.json with a free API port, points the log at it, starts the API
// of an application of its own in this process and removes everything again
// when it goes out of scope. While it lives, its application is bound to the
// thread that made it (the newest TestApi's wins), so that the test's direct
// calls (SetClockForTests, SetTolvaDB, AddNotification...) act on it; it starts
// on the clock the thread's application had before:
//
//     tolva::test::TestApi api;
//     auto a = api.get("/appmenu");
//     EXPECT_EQ(a.status, 200);                 // HTTP status
//     EXPECT_EQ(a.api_status(), 0);             // the envelope's "status"
//     EXPECT_EQ(a.result()[0]["caption"], "Tolva");
//     auto b = api.post("/users", R"({"username":"ann"})", token);
//     EXPECT_EQ(b.error_reason(), "Unauthorized access");
//
// Options adjust the settings before the start (other service URLs, caps) or
// leave the API unstarted so that a test can add to the router first.
// SseReader reads server-sent events (/notifications) from one connection.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/helpers/nlohmann_json.h"
#include "api/http/http.h"
#include "api/start.h"
#include "tests/support/raw_connection.h"

namespace tolva::test {

// A loopback port that was free a moment ago (0 when none could be had).
int FreePort();

struct Answer {
    int status = 0;  // HTTP status; 0 when the request could not be made
    std::string transport_error;
    std::multimap<std::string, std::string, api::CaseLess> headers;
    std::string body;
    nlohmann::json json;  // the parsed body; null when it is not JSON

    std::string header(const std::string& name) const;  // first value or ""
    // Envelope shortcuts (-1, null and "" when the body is no envelope).
    int api_status() const;
    const nlohmann::json& result() const;
    std::string error_reason() const;
    std::string signature() const;
    // The exact text under "result" in the body (what the signature signs).
    std::string result_text() const;
};

struct Part {
    std::string name, content, filename, content_type;
};

class TestApi {
  public:
    struct Options {
        // Edits settings.json before the API starts ({"api_address": "127.0.0.1:0"}).
        std::function<void(nlohmann::json& settings)> settings;
        // false: call start() yourself (after adding to api().router()).
        bool start = true;
    };
    TestApi();
    explicit TestApi(Options o);
    ~TestApi();
    TestApi(const TestApi&) = delete;
    TestApi& operator=(const TestApi&) = delete;

    void start();
    void stop();

    const std::string& base() const { return base_; }  // ends with '/'
    int port() const;
    api::Api& api() { return *api_; }
    api::App& app() { return *app_; }

    // token: sent as "Authorization: Bearer <token>" when not empty.
    Answer get(const std::string& path, const std::string& token = "");
    Answer post(const std::string& path, const std::string& body, const std::string& token = "");
    Answer put(const std::string& path, const std::string& body, const std::string& token = "");
    Answer del(const std::string& path, const std::string& token = "");
    Answer upload(const std::string& path, const std::vector<Part>& parts, const std::string& token = "");
    Answer request(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::multimap<std::string, std::string>& headers = {});

  private:
    std::string root_, base_;
    std::shared_ptr<api::App> app_;
    std::unique_ptr<api::AppScope> bound_;
    std::unique_ptr<api::Api> api_;
};

// One HTTP request to 127.0.0.1:port (the bench and tests of bare servers).
Answer Request(int port, const std::string& method, const std::string& path, const std::string& body = "",
               const std::multimap<std::string, std::string>& headers = {});

class SseReader {
  public:
    // Connects and reads the answer's head. Sends the Accept-Encoding of a
    // browser unless `headers` names one.
    SseReader(int port, const std::string& path = "/notifications",
              const std::multimap<std::string, std::string>& headers = {});
    ~SseReader();
    SseReader(const SseReader&) = delete;
    SseReader& operator=(const SseReader&) = delete;

    int status() const { return status_; }
    std::string header(const std::string& name) const;
    // The data of the next event (comment lines skipped), or nothing when none
    // arrives in time or the stream ended. The default waits for an event
    // that is due: long enough for a loaded machine; a test that expects
    // none names its own short wait.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::minutes(1));
    void close();

  private:
    bool fill(std::chrono::steady_clock::time_point until);
    RawConnection conn_;
    int status_ = 0;
    bool chunked_ = false;
    bool ended_ = false;
    std::multimap<std::string, std::string, api::CaseLess> headers_;
    std::string raw_, data_;
};

// A bcrypt hash of the password at the lowest cost (accounts files of the stand-in).
std::string Bcrypt(const std::string& password);

// Clears the state a previous test in this process may have left in the
// current application (the database handle, the chosen account, the
// synchronisation) and the folder variables of the environment.
void ResetProcessState();

}  // namespace tolva::test
