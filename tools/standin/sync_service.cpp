// The synchronisation service of the stand-in.
//
//   POST /v2/syncinfo/0            {"syncinfo":[{"service":S,"timestamp":T,...}],"records":null}
//       each entry answered in the same order: {"service","timestamp","records_updated"} with
//       records_updated = the service's records changed after T
//   POST /v2/<Service>/<mark>[?page=n]   {"syncinfo":null,"records":[...]}
//       applies the uploaded records (id 0: new; id > 0: an update; "is_deleted" 1: a deletion
//       of the record its "ServerID" or "UUID" names, kept as a tombstone), then answers page n
//       (300 records) of the service's records changed after <mark>, ordered by (Edited, id):
//       "id" = server id, "Edited" = server time of the change, "is_deleted" 1 on tombstones,
//       "local_id" only on the records uploaded in this same request
//
// Both need "Authorization: Bearer <HS256 token>" signed with the installation's service key,
// with an "account" claim (a valid account name: its records live in <data>/sync/<account>.sqlite)
// and an "exp" in the future. Answers: status, timestamp, unixtime, errorReason (only when not
// empty), result, recordsTotal, recordsInResult; a refusal is status "ERROR" with its reason.
//
// With --control only, tests steer the service:
//   POST /control/faults   replaces the faults: {"faults":[FAULT...]}, [] clears them
//       FAULT = {"kind": K, "service": "syncinfo" | a service | "" (any, the default),
//                "page": n (-1, the default: any), "count": n (times it fires; -1, the default:
//                until cleared), "seconds": n (hang, at most 120), "field": "StaffID" (unknown_ref),
//                "value": n (local_id)}
//       K = "error"       status ERROR, nothing applied
//           "http500"     HTTP 500, the body as it would be
//           "extra_key"   the answer carries a key "message" besides its own
//           "malformed"   the body is cut short (not JSON)
//           "hang"        sleeps `seconds` before handling the request
//           "unknown_ref" each answered record's `field` names a server id that does not exist
//           "local_id"    each answered record carries "local_id" `value`, sent by the client or not
//       The request is handled (uploads applied) for every kind but "error".
//   POST /control/reset    clears the faults and the counters
//   GET  /control/stats    {"total": n, "services": {"syncinfo": n, S: n}, "paths": {"/v2/S/T?page=1": n}}
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api/crypto/jwt.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "tools/standin/standin.h"
#include "tools/standin/sync_control.h"
#include "tools/standin/sync_store.h"

namespace tolva::standin {
namespace {

using ojson = nlohmann::ordered_json;

constexpr size_t kMaxBody = 32u << 20;  // 500 records of the widest service fit many times over
constexpr size_t kMaxRecords = 5000;    // the client sends at most 500 per request
constexpr size_t kMaxEntries = 1000;    // syncinfo entries (55 services)
constexpr int64_t kPageSize = 300;
constexpr int64_t kMaxPage = 1000000;
// The server id that an "unknown_ref" fault puts into a reference: ids are
// given from 1 up, so no store reaches it in a test.
constexpr int64_t kUnknownServerId = 900000000000;

bool ValidServiceName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

ojson Answer(std::string_view status, std::string_view error, ojson result, int64_t total) {
    std::time_t now = std::time(nullptr);
    ojson r;
    r["status"] = status;
    r["timestamp"] = ServerTime(now);
    r["unixtime"] = static_cast<int64_t>(now);
    if (!error.empty()) r["errorReason"] = error;
    int64_t in_result = static_cast<int64_t>(result.size());
    r["result"] = std::move(result);
    r["recordsTotal"] = total;
    r["recordsInResult"] = in_result;
    return r;
}

ojson Refusal(std::string_view reason) {
    return Answer("ERROR", reason, ojson::array(), 0);
}

// The account a bearer token names, or nothing when the token is not one of
// this installation's or has expired.
std::optional<std::string> TokenAccount(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (auth.size() <= kBearer.size() || auth.compare(0, kBearer.size(), kBearer) != 0) return std::nullopt;
    std::string key = helpers::GetSettings().service_key;
    if (key.empty()) return std::nullopt;
    auto claims = helpers::VerifyHS256(auth.substr(kBearer.size()), key);
    if (!claims || !claims->is_object()) return std::nullopt;
    auto exp = claims->find("exp");
    auto account = claims->find("account");
    if (exp == claims->end() || !exp->is_number_integer() || exp->get<int64_t>() <= std::time(nullptr))
        return std::nullopt;
    if (account == claims->end() || !account->is_string()) return std::nullopt;
    std::string name = account->get<std::string>();
    if (!IsAccountName(name)) return std::nullopt;
    return name;
}

class SyncService {
  public:
    explicit SyncService(Context& ctx) : ctx_(ctx) {}

    void Handle(const httplib::Request& req, httplib::Response& res);
    SyncControl& control() { return control_; }

  private:
    std::expected<SyncStore*, std::string> Store(const std::string& account);
    ojson SyncInfo(SyncStore& store, const nlohmann::json& body, int& http);
    ojson Exchange(SyncStore& store, const std::string& service, int64_t mark, int64_t page,
                   const nlohmann::json& body, const std::vector<Fault>& faults, int& http);

    Context& ctx_;
    std::mutex mu_;  // the stores and their files
    std::map<std::string, std::unique_ptr<SyncStore>> stores_;
    SyncControl control_;  // faults and counters
};

std::expected<SyncStore*, std::string> SyncService::Store(const std::string& account) {
    if (auto it = stores_.find(account); it != stores_.end()) return it->second.get();
    std::string dir = (ctx_.data_dir.empty() ? std::string("./") : ctx_.data_dir) + "sync/";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto store = SyncStore::Open(dir + account + ".sqlite");
    if (!store) return std::unexpected(store.error());
    return (stores_[account] = std::move(*store)).get();
}

ojson SyncService::SyncInfo(SyncStore& store, const nlohmann::json& body, int& http) {
    auto entries = body.find("syncinfo");
    if (entries == body.end() || !entries->is_array() || entries->size() > kMaxEntries)
        return Refusal("Malformed syncinfo");
    ojson result = ojson::array();
    for (const auto& e : *entries) {
        if (!e.is_object()) return Refusal("Malformed syncinfo");
        auto service = e.find("service");
        auto mark = e.find("timestamp");
        if (service == e.end() || !service->is_string() || !ValidServiceName(service->get<std::string>()) ||
            mark == e.end() || !mark->is_number_integer())
            return Refusal("Malformed syncinfo");
        auto n = store.CountAfter(service->get<std::string>(), mark->get<int64_t>());
        if (!n) {
            http = 500;
            std::fprintf(stderr, "tolva-standin: sync: %s\n", n.error().c_str());
            return Refusal("Sync service unavailable");
        }
        ojson entry;
        entry["service"] = service->get<std::string>();
        entry["timestamp"] = mark->get<int64_t>();
        entry["records_updated"] = *n;
        result.push_back(std::move(entry));
    }
    int64_t total = static_cast<int64_t>(result.size());
    return Answer("SUCCESS", "", std::move(result), total);
}

ojson SyncService::Exchange(SyncStore& store, const std::string& service, int64_t mark, int64_t page,
                            const nlohmann::json& body, const std::vector<Fault>& faults, int& http) {
    auto records = body.find("records");
    std::map<int64_t, int64_t> own;
    if (records != body.end() && !records->is_null()) {
        if (!records->is_array() || records->size() > kMaxRecords) return Refusal("Malformed records");
        for (const auto& r : *records)
            if (!r.is_object()) return Refusal("Malformed records");
        auto applied = store.Apply(service, *records);
        if (!applied) {
            http = 500;
            std::fprintf(stderr, "tolva-standin: sync %s: %s\n", service.c_str(), applied.error().c_str());
            return Refusal("Sync service unavailable");
        }
        own = std::move(*applied);
    }
    auto total = store.CountAfter(service, mark);
    auto rows = store.Page(service, mark, page * kPageSize, kPageSize);
    if (!total || !rows) {
        http = 500;
        return Refusal("Sync service unavailable");
    }
    ojson result = ojson::array();
    for (auto& row : *rows) {
        ojson stored = ojson::parse(row.body, nullptr, false);
        ojson rec;
        rec["id"] = row.id;
        if (stored.is_object())
            for (auto& [k, v] : stored.items()) rec[k] = v;
        rec["ServerID"] = row.id;
        rec["Edited"] = row.edited;
        if (row.deleted) rec["is_deleted"] = 1;
        if (auto it = own.find(row.id); it != own.end()) rec["local_id"] = it->second;
        for (const auto& f : faults) {
            if (f.kind == FaultKind::UnknownRef && !f.field.empty()) rec[f.field] = kUnknownServerId;
            if (f.kind == FaultKind::LocalId) rec["local_id"] = f.value;
        }
        result.push_back(std::move(rec));
    }
    return Answer("SUCCESS", "", std::move(result), *total);
}

void SyncService::Handle(const httplib::Request& req, httplib::Response& res) {
    std::string service = req.matches[1];
    std::string mark_text = req.matches[2];
    int64_t page = 0;
    if (req.has_param("page")) {
        std::string p = req.get_param_value("page");
        if (p.empty() || p.size() > 7 || p.find_first_not_of("0123456789") != std::string::npos ||
            std::stoll(p) > kMaxPage) {
            res.status = 400;
            return res.set_content(Refusal("Malformed page").dump(), "application/json");
        }
        page = std::stoll(p);
    }
    control_.Count(service, req.path + (req.has_param("page") ? "?page=" + std::to_string(page) : ""));
    auto faults = ctx_.control ? control_.Firing(service, page) : std::vector<Fault>{};
    auto has = [&](FaultKind k) {
        for (const auto& f : faults)
            if (f.kind == k) return true;
        return false;
    };
    for (const auto& f : faults)
        if (f.kind == FaultKind::Hang)
            std::this_thread::sleep_for(std::chrono::seconds(std::clamp(f.seconds, 0, kMaxHangSeconds)));

    int http = 200;
    ojson answer = [&]() -> ojson {
        auto account = TokenAccount(req);
        if (!account) {
            http = 401;
            return Refusal("Unauthorized");
        }
        if (req.body.size() > kMaxBody) {
            http = 413;
            return Refusal("Request too large");
        }
        if (has(FaultKind::Error)) return Refusal("Service refused the request (test fault)");
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            http = 400;
            return Refusal("Malformed request");
        }
        int64_t mark = 0;
        try {
            mark = std::stoll(mark_text);
        } catch (const std::exception&) {
            return Refusal("Malformed time mark");
        }
        std::lock_guard lock(mu_);
        auto store = Store(*account);
        if (!store) {
            http = 500;
            std::fprintf(stderr, "tolva-standin: sync: %s\n", store.error().c_str());
            return Refusal("Sync service unavailable");
        }
        if (service == "syncinfo") return SyncInfo(**store, body, http);
        return Exchange(**store, service, mark, page, body, faults, http);
    }();
    if (has(FaultKind::ExtraKey)) answer["message"] = "an extra key";
    if (has(FaultKind::Http500)) http = 500;
    std::string text = answer.dump();
    if (has(FaultKind::Malformed)) text = text.substr(0, text.size() / 2);
    res.status = http;
    res.set_content(text, "application/json");
}

}  // namespace

void RegisterSync(httplib::Server& srv, Context& ctx) {
    auto service = std::make_shared<SyncService>(ctx);
    srv.Post(R"(/v2/([A-Za-z0-9_]{1,64})/(-?[0-9]{1,18}))",
             [service](const httplib::Request& req, httplib::Response& res) { service->Handle(req, res); });
    if (!ctx.control) return;
    srv.Post("/control/faults", [service](const httplib::Request& req, httplib::Response& res) {
        auto [status, text] = service->control().SetFaults(req.body);
        if (status != 200) res.status = status;
        res.set_content(text, "application/json");
    });
    srv.Post("/control/reset", [service](const httplib::Request&, httplib::Response& res) {
        service->control().Reset();
        res.set_content(R"({"status":"SUCCESS"})", "application/json");
    });
    srv.Get("/control/stats", [service](const httplib::Request&, httplib::Response& res) {
        res.set_content(service->control().Stats(), "application/json");
    });
}

}  // namespace tolva::standin
