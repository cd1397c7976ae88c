#include "api/models/api_result.h"

#include <openssl/evp.h>

#include <ctime>

namespace tolva::models {

std::string md5_hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

std::string EnvelopeTimestamp() {
    // localtime_r takes one process-wide lock of the C library; every answer
    // asks, so each request thread converts once per second.
    thread_local std::time_t second = -1;
    thread_local char text[32] = {};
    std::time_t now = std::time(nullptr);
    if (now != second) {
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
        second = now;
    }
    return text;
}

void APIResult::ReturnResult(api::Response& w) {
    Timestamp = EnvelopeTimestamp();
    std::string body;
    body.reserve(Result.size() + ErrorReason.size() + 128);
    body += "{\"status\":";
    body += std::to_string(Status);
    body += ",\"timestamp\":";
    json::append_quoted(body, Timestamp);
    if (!ErrorReason.empty()) {
        body += ",\"errorReason\":";
        json::append_quoted(body, ErrorReason);
    }
    body += ",\"result\":";
    body += Result.empty() ? std::string("null") : Result;
    body += ",\"total_pages\":";
    body += std::to_string(TotalPages);
    body += ",\"signature\":";
    json::append_quoted(body, Signature);
    body += "}\n";

    w.status = 200;
    w.stream = nullptr;
    w.content_type = "application/json";
    w.set_header("Content-Type", "application/json");
    w.body = std::move(body);
}

void APIResult::SetDefault(api::Response& w) {
    Status = 1;
    ReturnResult(w);
}

void APIResult::SetSuccessJson(api::Response& w, std::string result_json) {
    Status = 0;
    Result = std::move(result_json);
    Signature = md5_hex(Result);
    ReturnResult(w);
}

void APIResult::SetError(api::Response& w, std::string_view message) {
    if (Status == 0) Status = 1;
    ErrorReason = std::string(message);
    ReturnResult(w);
}

}  // namespace tolva::models
