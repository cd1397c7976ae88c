// Our own request and response types: services never see httplib.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::api {

class App;

struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct UploadedFile {
    std::string name, filename, content_type, content;
};

struct Request {
    std::string method;  // upper case
    std::string path;
    std::string body;
    std::string remote_addr;
    std::multimap<std::string, std::string, CaseLess> headers;
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> vars;  // path variables of the matched route
    std::multimap<std::string, UploadedFile> files;
    // Values the middlewares hand to the handlers ("auth-token", the user, the database handle).
    std::map<std::string, std::any> context;
    // The application that serves the request (set by its router; api/app.h).
    App* app = nullptr;
    // Released on the serving thread as soon as the handler returns, before a
    // stream or the answer is written: state bound to the handler's thread
    // (the request's held reads).
    std::vector<std::shared_ptr<void>> until_handled;

    std::string header(std::string_view name) const;
    // The same without a copy; valid while the request's headers are unchanged.
    std::string_view header_view(std::string_view name) const;
    bool has_query(std::string_view name) const;
    std::string query_value(std::string_view name) const;  // first value or ""
    std::vector<std::string> query_values(std::string_view name) const;
    std::string var(std::string_view name) const;
    // Numeric path variable; routes match [0-9]+, so only overflow fails.
    std::optional<int64_t> var_int(std::string_view name) const;
    const UploadedFile* file(std::string_view field) const;

    template <class T>
    const T* ctx(const std::string& key) const {
        auto it = context.find(key);
        if (it == context.end()) return nullptr;
        return std::any_cast<T>(&it->second);
    }
};

// A chunked stream written from the serving thread (server-sent events).
struct StreamSink {
    std::function<bool(std::string_view)> write;  // false when the peer is gone
    std::function<bool()> is_writable;
    // Set by the stream when its answer broke off: it must not end as a whole one.
    bool broken = false;
};

struct Response {
    int status = 200;
    std::string body;
    std::string content_type;
    std::multimap<std::string, std::string, CaseLess> headers;
    // When set, the body is produced by this function (called once, may block
    // until the stream ends) instead of `body`.
    std::function<void(StreamSink&)> stream;
    // Work to run once the answer has been written to the client.
    std::vector<std::function<void()>> after;

    void set_header(const std::string& name, const std::string& value);  // replaces
    void add_header(const std::string& name, const std::string& value);
    std::string header(const std::string& name) const;
    void run_after(std::function<void()> fn) { after.push_back(std::move(fn)); }
};

using Handler = std::function<void(Request&, Response&)>;
// A middleware answers `true` to pass the request on, `false` when it has
// answered the request itself.
using Middleware = std::function<bool(Request&, Response&)>;

}  // namespace tolva::api
