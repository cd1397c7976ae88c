// The answers of the synchronisation service (see sync_answer.h).
#include "tools/standin/sync_answer.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "api/crypto/jwt.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"
#include "tools/standin/reply.h"
#include "tools/standin/sync_store.h"

namespace tolva::standin {
namespace {

using ojson = nlohmann::ordered_json;

constexpr size_t kMaxBody = 32u << 20;  // 500 records of the widest service fit many times over
constexpr size_t kMaxRecords = 5000;    // the client sends at most 500 per request
constexpr size_t kMaxEntries = 1000;    // syncinfo entries (55 services)
constexpr int64_t kPageSize = 300;
// The server id that an "unknown_ref" fault puts into a reference: ids are
// given from 1 up, so no store reaches it in a test.
constexpr int64_t kUnknownServerId = 900000000000;

bool ValidServiceName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The reply record with the counts of the records it carries.
ojson Answer(std::string_view status, std::string_view error, ojson result, int64_t total) {
    int64_t in_result = static_cast<int64_t>(result.size());
    ojson r = Reply(status, error, std::move(result));
    r["recordsTotal"] = total;
    r["recordsInResult"] = in_result;
    return r;
}

ojson Refusal(std::string_view reason) {
    return Answer("ERROR", reason, ojson::array(), 0);
}

// The account a bearer token names, or nothing when the token is not one of
// this installation's or has expired.
std::optional<std::string> TokenAccount(const std::string& authorization) {
    const std::string& auth = authorization;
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

ojson SyncInfo(SyncStore& store, const nlohmann::json& body, int& http) {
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

// One answered record: the stored fields behind "id", then the fields given
// on the way out. Spliced as text (a stored body is a JSON object without
// those fields): a page costs no parsing of what it carries.
void AppendRecord(std::string& out, const SyncStore::Stored& row, const int64_t* local_id) {
    const std::string id = std::to_string(row.id);
    out += "{\"id\":";
    out += id;
    const std::string_view body(row.body);
    if (body.size() > 2 && body.front() == '{' && body.back() == '}') {
        out += ',';
        out.append(body.substr(1, body.size() - 2));
    }
    out += ",\"ServerID\":";
    out += id;
    out += ",\"Edited\":";
    out += std::to_string(row.edited);
    if (row.deleted) out += ",\"is_deleted\":1";
    if (local_id) (out += ",\"local_id\":") += std::to_string(*local_id);
    out += '}';
}

// The faults that rewrite the answered records work on their JSON form.
void AppendFaulted(std::string& out, const SyncStore::Stored& row, const int64_t* local_id,
                   const std::vector<Fault>& faults) {
    std::string plain;
    AppendRecord(plain, row, local_id);
    ojson rec = ojson::parse(plain, nullptr, false);
    for (const auto& f : faults) {
        if (f.kind == FaultKind::UnknownRef && !f.field.empty()) rec[f.field] = kUnknownServerId;
        if (f.kind == FaultKind::LocalId) rec["local_id"] = f.value;
    }
    out += rec.dump();
}

// The answer's text: the reply record with the page's records.
// An origin names the uploading database (letters, digits, '-' and '_', at
// most 64): anything else is no origin.
std::string ValidOrigin(const std::string& origin) {
    if (origin.size() > 64) return {};
    for (char c : origin)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return {};
    return origin;
}

std::string Exchange(SyncStore& store, const std::string& service, int64_t mark, int64_t page,
                     const nlohmann::json& body, const std::vector<Fault>& faults, int& http,
                     const std::string& origin) {
    auto records = body.find("records");
    std::map<int64_t, int64_t> own;
    if (records != body.end() && !records->is_null()) {
        if (!records->is_array() || records->size() > kMaxRecords) return Refusal("Malformed records").dump();
        for (const auto& r : *records)
            if (!r.is_object()) return Refusal("Malformed records").dump();
        auto applied = store.Apply(service, *records, origin);
        if (!applied) {
            http = 500;
            std::fprintf(stderr, "tolva-standin: sync %s: %s\n", service.c_str(), applied.error().c_str());
            return Refusal("Sync service unavailable").dump();
        }
        own = std::move(*applied);
    }
    auto total = store.CountAfter(service, mark);
    auto rows = store.Page(service, mark, page * kPageSize, kPageSize, origin);
    if (!total || !rows) {
        http = 500;
        return Refusal("Sync service unavailable").dump();
    }
    const bool rewrite = Has(faults, FaultKind::UnknownRef) || Has(faults, FaultKind::LocalId);
    size_t size = 64;
    for (const auto& row : *rows) size += row.body.size() + 96;
    std::string result;
    result.reserve(size);
    result += '[';
    for (const auto& row : *rows) {
        if (result.size() > 1) result += ',';
        // The local id goes back to the database that sent it alone: with
        // the request that sent it, or on any later request of its origin.
        auto it = own.find(row.id);
        const int64_t* local_id = it != own.end()        ? &it->second
                                  : row.origin_local > 0 ? &row.origin_local
                                                         : nullptr;
        if (rewrite)
            AppendFaulted(result, row, local_id, faults);
        else
            AppendRecord(result, row, local_id);
    }
    result += ']';
    // The reply record ends with its "result": the records go in its place.
    std::string text = Reply("SUCCESS", "", nullptr).dump();
    constexpr std::string_view kTail = "null}";
    text.resize(text.size() - kTail.size());
    text.reserve(text.size() + result.size() + 64);
    text += result;
    text += ",\"recordsTotal\":" + std::to_string(*total);
    text += ",\"recordsInResult\":" + std::to_string(rows->size()) + "}";
    return text;
}

}  // namespace

SyncAnswers::SyncAnswers(Context& ctx) : ctx_(ctx) {}
SyncAnswers::~SyncAnswers() = default;

std::expected<SyncStore*, std::string> SyncAnswers::Store(const std::string& account) {
    if (auto it = stores_.find(account); it != stores_.end()) return it->second.get();
    std::string dir = (ctx_.data_dir.empty() ? std::string("./") : ctx_.data_dir) + "sync/";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto store = SyncStore::Open(dir + account + ".sqlite");
    if (!store) return std::unexpected(store.error());
    return (stores_[account] = std::move(*store)).get();
}

std::string SyncAnswers::RefusalText(std::string_view reason) {
    return Refusal(reason).dump();
}

std::string SyncAnswers::Answer(const std::string& authorization, const std::string& body_text,
                                const std::string& service, const std::string& mark_text, int64_t page,
                                const std::vector<Fault>& faults, int& http, const std::string& origin) {
    std::string text = [&]() -> std::string {
        auto account = TokenAccount(authorization);
        if (!account) {
            http = 401;
            return Refusal("Unauthorized").dump();
        }
        if (body_text.size() > kMaxBody) {
            http = 413;
            return Refusal("Request too large").dump();
        }
        if (Has(faults, FaultKind::Error)) return Refusal("Service refused the request (test fault)").dump();
        auto body = nlohmann::json::parse(body_text, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            http = 400;
            return Refusal("Malformed request").dump();
        }
        int64_t mark = 0;
        try {
            mark = std::stoll(mark_text);
        } catch (const std::exception&) {
            return Refusal("Malformed time mark").dump();
        }
        std::lock_guard lock(mu_);
        auto store = Store(*account);
        if (!store) {
            http = 500;
            std::fprintf(stderr, "tolva-standin: sync: %s\n", store.error().c_str());
            return Refusal("Sync service unavailable").dump();
        }
        if (service == "syncinfo") return SyncInfo(**store, body, http).dump();
        return Exchange(**store, service, mark, page, body, faults, http, ValidOrigin(origin));
    }();
    if (Has(faults, FaultKind::ExtraKey)) text.insert(text.size() - 1, ",\"message\":\"an extra key\"");
    return text;
}

}  // namespace tolva::standin
