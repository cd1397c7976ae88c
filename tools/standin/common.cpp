// What the stand-in's services share.
#include <httplib.h>

#include <ctime>

#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "tools/standin/hold.h"
#include "tools/standin/standin.h"

namespace tolva::standin {

// Gives the services one time format and one rule for account names, and lets the tests steer a
// Hold over HTTP. The two routes of ServeHold keep a reference to the Hold, which must live as
// long as they can be called; both answer its count of arrivals.
std::string ServerTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

bool IsAccountName(std::string_view name) { return models::IsValidAccountToken(name); }

void ServeHold(httplib::Server& srv, const std::string& path, Hold& hold) {
    srv.Post(path, [&hold](const httplib::Request& req, httplib::Response& res) {
        auto doc = nlohmann::json::parse(req.body, nullptr, false);
        // A body that does not parse becomes a discarded value, which is_object refuses without an
        // exception; {"held":1} gets 400 too, as only a boolean will do.
        if (!doc.is_object() || !doc.contains("held") || !doc["held"].is_boolean()) {
            res.status = 400;
            res.set_content("Expected held", "text/plain");
            return;
        }
        hold.set(doc["held"].get<bool>());
        res.set_content(nlohmann::json{{"arrived", hold.arrived()}}.dump(), "application/json");
    });
    srv.Get(path, [&hold](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"arrived", hold.arrived()}}.dump(), "application/json");
    });
}

}  // namespace tolva::standin
