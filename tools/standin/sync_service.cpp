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
//       "local_id" on the records uploaded in this same request, and on the records that the
//       database naming itself in the header "X-Sync-Origin" uploaded (with the local id it sent)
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
//           "hold"        waits, before anything of the request is applied, until /control/release
//                         (at most 120 s), then handles it: a request applied after its client gave up
//       The request is handled (uploads applied) for every kind but "error".
//   POST /control/reset    clears the faults and the counters
//   POST /control/release  lets the held requests go on; answers {"released": n} once each is handled
//   GET  /control/stats    {"total": n, "held": n (waiting), "services": {"syncinfo": n, S: n},
//                           "paths": {"/v2/S/T?page=1": n}}
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/standin.h"
#include "tools/standin/sync_answer.h"
#include "tools/standin/sync_control.h"

namespace tolva::standin {
namespace {

constexpr int64_t kMaxPage = 1000000;

class SyncService {
  public:
    explicit SyncService(Context& ctx) : ctx_(ctx), answers_(ctx) {}

    void Handle(const httplib::Request& req, httplib::Response& res);
    SyncControl& control() { return control_; }

  private:
    Context& ctx_;
    SyncAnswers answers_;  // the stores and the answers
    SyncControl control_;  // faults and counters
};

void SyncService::Handle(const httplib::Request& req, httplib::Response& res) {
    std::string service = req.matches[1];
    std::string mark_text = req.matches[2];
    int64_t page = 0;
    if (req.has_param("page")) {
        std::string p = req.get_param_value("page");
        if (p.empty() || p.size() > 7 || p.find_first_not_of("0123456789") != std::string::npos ||
            std::stoll(p) > kMaxPage) {
            res.status = 400;
            return res.set_content(SyncAnswers::RefusalText("Malformed page"), "application/json");
        }
        page = std::stoll(p);
    }
    control_.Count(service, req.path + (req.has_param("page") ? "?page=" + std::to_string(page) : ""));
    auto faults = ctx_.control ? control_.Firing(service, page) : std::vector<Fault>{};
    for (const auto& f : faults)
        if (f.kind == FaultKind::Hang)
            std::this_thread::sleep_for(std::chrono::seconds(std::clamp(f.seconds, 0, kMaxHangSeconds)));
    const bool held = Has(faults, FaultKind::Hold);
    if (held) control_.Hold();

    int http = 200;
    std::string text = answers_.Answer(req.get_header_value("Authorization"), req.body, service, mark_text,
                                       page, faults, http, req.get_header_value("X-Sync-Origin"));
    if (Has(faults, FaultKind::Http500)) http = 500;
    if (Has(faults, FaultKind::Malformed)) text = text.substr(0, text.size() / 2);
    res.status = http;
    res.set_content(text, "application/json");
    if (held) control_.HoldEnded();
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
    srv.Post("/control/release", [service](const httplib::Request&, httplib::Response& res) {
        const int64_t n = service->control().Release();
        res.set_content("{\"released\":" + std::to_string(n) + "}", "application/json");
    });
    srv.Get("/control/stats", [service](const httplib::Request&, httplib::Response& res) {
        res.set_content(service->control().Stats(), "application/json");
    });
}

}  // namespace tolva::standin
