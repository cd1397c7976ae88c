/*
 * Builds the JSON bodies and the bearer token of the synchronisation requests and decodes the
 * answers in two stages. DecodeSyncResult checks the outer object and keeps its "result" array as
 * JSON behind a shared pointer; ReadSyncInfos then turns the entries of that array into SyncInfo
 * values. Both go key by key, hand each value to a small typed reader and stop at the first error,
 * so a caller gets a whole result or a message.
 */
#include "api/services/sync/protocol.h"

#include <cctype>
#include <cmath>

#include "api/crypto/jwt.h"
#include "api/helpers/clock.h"
#include "api/helpers/json.h"
#include "api/helpers/nlohmann_json.h"
#include "api/helpers/settings.h"

namespace tolva::services {
namespace {

// Numbers of the service beyond this are refused as out of range.
constexpr int64_t kMaxOutsideNumber = 1'000'000'000'000;

// Keys match in any case, as the service's own decoder reads them.
bool SameKey(std::string_view key, std::string_view want) {
    // The equal length is what lets the loop below index both texts with one counter.
    if (key.size() != want.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(key[i])) !=
            std::tolower(static_cast<unsigned char>(want[i])))
            return false;
    return true;
}

json::DecodeResult ReadText(const nlohmann::json& v, std::string& out, std::string_view where) {
    // A null leaves the target untouched, so a field keeps the default it was built with.
    if (v.is_null()) return {};
    if (!v.is_string()) return std::unexpected(json::mismatch(v, where, "string"));
    out = v.get<std::string>();
    return {};
}

// A whole number within the bounds; a whole float counts (the service's
// numbers may travel as floating point).
json::DecodeResult ReadWhole(const nlohmann::json& v, int64_t& out, std::string_view where) {
    if (v.is_null()) return {};
    // An unsigned number over the limit is turned away before the conversion: 18446744073709551615
    // read as int64_t would become -1 and pass the range check at the end.
    if (v.is_number_integer() &&
        !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(kMaxOutsideNumber))) {
        out = v.get<int64_t>();
    } else if (v.is_number_float() && std::isfinite(v.get<double>()) &&
               std::trunc(v.get<double>()) == v.get<double>() &&
               std::fabs(v.get<double>()) <= double(kMaxOutsideNumber)) {
        // The limit was checked on the double first, because casting a double that int64_t cannot
        // hold is undefined. 3.0 becomes 3, while 3.5 was already refused by the truncation test.
        out = static_cast<int64_t>(v.get<double>());
    } else {
        return std::unexpected(json::mismatch(v, where, "int64"));
    }
    // This catches the integers the first branch let through, such as -2000000000000.
    if (out > kMaxOutsideNumber || out < -kMaxOutsideNumber)
        return std::unexpected(json::mismatch(v, where, "int64"));
    return {};
}

// Null elements count as valid here; DecodeSyncResult replaces them with empty objects once this
// check has passed.
bool ObjectsOrNull(const nlohmann::json& v) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v)
        if (!e.is_object() && !e.is_null()) return false;
    return true;
}

}  // namespace

size_t SyncResult::size() const {
    return result ? result->size() : 0;
}

std::expected<SyncResult, std::string> DecodeSyncResult(std::string_view body) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return std::unexpected(std::string("invalid JSON in the synchronisation answer"));
    if (!parsed.is_object()) return std::unexpected(json::mismatch(parsed, "", "SyncResult"));
    SyncResult r;
    // Starting from an empty array keeps the pointer set and the value an array when "result" is
    // null or absent.
    auto result = std::make_shared<nlohmann::json>(nlohmann::json::array());
    for (auto& [key, v] : parsed.items()) {
        json::DecodeResult ok;
        // Keys that differ only in case reach the same field, and the one visited later overwrites
        // the earlier.
        if (SameKey(key, "status")) {
            ok = ReadText(v, r.status, "SyncResult.status");
        } else if (SameKey(key, "timestamp")) {
            ok = ReadText(v, r.timestamp, "SyncResult.timestamp");
        } else if (SameKey(key, "errorReason")) {
            ok = ReadText(v, r.errorReason, "SyncResult.errorReason");
        } else if (SameKey(key, "unixtime")) {
            ok = json::read_int64(v, r.unixtime, "SyncResult.unixtime");
        } else if (SameKey(key, "recordsTotal")) {
            ok = json::read_int64(v, r.recordsTotal, "SyncResult.recordsTotal");
        } else if (SameKey(key, "recordsInResult")) {
            ok = json::read_int64(v, r.recordsInResult, "SyncResult.recordsInResult");
        } else if (SameKey(key, "result")) {
            if (!ObjectsOrNull(v))
                return std::unexpected(json::mismatch(v, "SyncResult.result", "GenericJSONObj"));
            if (v.is_array()) {
                // A null entry becomes {} so that the stored array holds objects only;
                // ReadSyncInfos then yields an entry with default values for it.
                for (auto& e : v)
                    if (e.is_null()) e = nlohmann::json::object();
                *result = std::move(v);
            }
        } else {
            return std::unexpected("json: unknown field \"" + key + "\"");
        }
        if (!ok) return std::unexpected(ok.error());
    }
    r.result = std::move(result);
    return r;
}

std::expected<std::vector<SyncInfo>, std::string> ReadSyncInfos(const SyncResult& answer) {
    std::vector<SyncInfo> out;
    // A SyncResult that was not decoded may hold no array; that reads as no entries.
    if (!answer.result) return out;
    out.reserve(answer.result->size());
    for (const auto& entry : *answer.result) {
        SyncInfo info;
        for (const auto& [key, v] : entry.items()) {
            json::DecodeResult ok;
            if (SameKey(key, "service")) {
                ok = ReadText(v, info.Service, "SyncInfo.service");
            } else if (SameKey(key, "timestamp")) {
                // The numbers here go through ReadWhole, which also takes 1700000000.0 and bounds
                // the value.
                ok = ReadWhole(v, info.Timestamp, "SyncInfo.timestamp");
            } else if (SameKey(key, "records_updated")) {
                ok = ReadWhole(v, info.RecordsUpdated, "SyncInfo.records_updated");
            } else if (SameKey(key, "RecordsCount")) {
                ok = ReadWhole(v, info.RecordsCount, "SyncInfo.RecordsCount");
            } else if (SameKey(key, "Data") && !ObjectsOrNull(v)) {
                // "Data" is only checked, never stored. A valid one ends up like an unknown key,
                // with no error set.
                ok = std::unexpected(json::mismatch(v, "SyncInfo.Data", "[]GenericJSONObj"));
            }
            // "Records" may hold anything: it is replaced by the local changes.
            if (!ok) return std::unexpected(ok.error());
        }
        out.push_back(std::move(info));
    }
    return out;
}

// Only the name and the mark are taken from each entry; the counts go out as 0 and the lists as
// null, whatever the entry holds.
std::string EncodeSyncInfoRequest(std::span<const SyncInfo> services) {
    json::Writer w;
    w.begin_object();
    w.key("syncinfo");
    w.begin_array();
    for (const auto& s : services) {
        w.begin_object();
        w.key("service");
        w.string(s.Service);
        w.key("timestamp");
        w.integer(s.Timestamp);
        w.key("records_updated");
        w.integer(0);
        w.key("Data");
        w.null();
        w.key("Records");
        w.null();
        w.key("RecordsCount");
        w.integer(0);
        w.end_object();
    }
    w.end_array();
    w.key("records");
    w.null();
    w.end_object();
    return w.take();
}

std::string EncodePageRequest(std::string_view records) {
    json::Writer w;
    w.begin_object();
    w.key("syncinfo");
    w.null();
    w.key("records");
    // The text is written into the body as it is, so it must already be valid JSON. An empty text
    // becomes [], since nothing after the key would break the body.
    w.raw(records.empty() ? std::string_view("[]") : records);
    w.end_object();
    return w.take();
}

// The expiry is counted from the moment of the call, 86400 seconds ahead, and a signing error is
// passed to the caller.
std::expected<std::string, std::string> SyncToken(const std::string& account) {
    nlohmann::json claims = {{"account", account}, {"user_id", 1}, {"exp", helpers::UnixNow() + 86400}};
    return helpers::SignHS256(claims, helpers::GetSettings().service_key);
}

}  // namespace tolva::services
