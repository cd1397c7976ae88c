// The envelope of every answer that is not a file or an event stream.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/error.h"
#include "api/helpers/json.h"
#include "api/http/http.h"

namespace tolva::models {

std::string md5_hex(std::string_view data);

// What a storage fault answers: its cause goes to the log only.
inline constexpr std::string_view kStorageFaultAnswer = "Database error";

// The text an error answers: its own, or for a storage fault (logged here
// with its cause) kStorageFaultAnswer. For errors answered inside a result.
std::string_view answer_text(const db::Error& error);

// What a streamed result is handed to besides the peer: the pieces
// themselves (sent already, never copied for it) while it keeps them.
struct ResultCopy {
    virtual ~ResultCopy() = default;
    virtual bool keeping() const = 0;
    // Takes `text` (sent already) and leaves in its place an empty buffer
    // with at least its room, for the writer to go on in; the piece as kept.
    // None when it is not kept: `text` is left as it was.
    virtual std::shared_ptr<const std::string> piece(std::string& text) = 0;
    virtual void signed_as(const std::string& signature) = 0;
};

struct StreamOptions {
    // Handed every piece of the result as it is sent and then the
    // signature, once the whole result is written and signed.
    std::shared_ptr<ResultCopy> copy;
    // The digest is taken on a thread of its own beside the writer, while
    // few such answers are written at once: for lists of tens of megabytes,
    // whose digest would otherwise double their time. Left off where the
    // process's CPU time counts more than the answer's.
    bool digest_beside = false;
};

// A result written and signed before, in the pieces it was sent in: the
// same bytes for every answer that sends it.
struct SignedResult {
    std::vector<std::shared_ptr<const std::string>> pieces;
    std::string signature;
};

struct APIResult {
    int Status = 0;
    std::string Timestamp;
    std::string ErrorReason;
    std::string Result = "null";  // the encoded JSON text of `result`
    int64_t TotalPages = 0;
    std::string Signature;

    // Sets the headers, stamps the time and writes the envelope as it stands.
    void ReturnResult(api::Response& w);
    // Status 1 and nothing else: the answer of `/`.
    void SetDefault(api::Response& w);
    // Status 0, the result and its signature.
    // The value is written straight into the envelope's text, which becomes
    // the body: a result of megabytes is not copied again.
    template <class T>
    void SetSuccess(api::Response& w, const T& value) {
        json::Writer out;
        const size_t start = BeginSuccess(out);
        json::write(out, value);
        if (!out.ok()) {
            SetError(w, out.error());
            return;
        }
        EndSuccess(w, out, start);
    }
    void SetSuccess(api::Response& w) { SetSuccessJson(w, "null"); }
    void SetSuccessJson(api::Response& w, std::string result_json);
    // The same with a result signed before (`signature`, its MD5): a result
    // kept for many answers is not digested again for each.
    void SetSuccessSigned(api::Response& w, std::string_view result_json, std::string_view signature);
    // Status 0 with a result too long to hold: `write` writes it while the
    // answer is sent (a chunked stream; the writer's flush_point() hands it
    // out piece by piece) and the signature is taken over the same bytes.
    // An error before the first piece went out answers the error envelope;
    // after it the answer breaks off, never ending as a whole one.
    using ResultWriter = std::function<std::expected<void, db::Error>(json::Writer&)>;
    void StreamSuccess(api::Response& w, ResultWriter write, StreamOptions options = {});
    // Status 0 with a result written and signed before, sent in its pieces
    // (shared, never copied) with a timestamp of its own.
    void SendSigned(api::Response& w, std::shared_ptr<const SignedResult> result);
    // The result `ready` hands back when the answer is sent (after the
    // handler has returned and let its reads go; it may wait there) as
    // SendSigned does, or when it hands back none, the one `write` writes
    // as StreamSuccess does.
    void SendSignedOr(api::Response& w, std::function<std::shared_ptr<const SignedResult>()> ready,
                      ResultWriter write, StreamOptions options = {});
    // Keeps a status set before (2, 4), else 1.
    void SetError(api::Response& w, std::string_view message);
    void SetError(api::Response& w, const char* message) { SetError(w, std::string_view(message)); }
    void SetError(api::Response& w, const std::string& message) { SetError(w, std::string_view(message)); }
    // The error's answer_text.
    void SetError(api::Response& w, const db::Error& error);

    // Sets `result` without signing, for the answers that go out through
    // ReturnResult with status 0 (menu, login, version information).
    template <class T>
    bool SetResult(const T& value) {
        auto text = json::encode(value);
        if (!text) {
            Status = Status == 0 ? 1 : Status;
            ErrorReason = text.error();
            Result = "null";
            return false;
        }
        Result = std::move(*text);
        return true;
    }

  private:
    // The envelope of a success up to `result`'s value written to `out`;
    // where the value begins.
    size_t BeginSuccess(json::Writer& out);
    // Signs the value written to `out` from `start` on, closes the envelope
    // and makes it the body.
    void EndSuccess(api::Response& w, json::Writer& out, size_t start);
    // The envelope before `result`'s value, and after it.
    std::string Head() const;
    std::string Tail() const;
    // The answers of StreamSuccess and SendSigned, sent on `sink`.
    static void SendStreamed(api::StreamSink& sink, const ResultWriter& write, const StreamOptions& options);
    static void SendKept(api::StreamSink& sink, const SignedResult& result);
};

// MD5 of the value's JSON text as 32 lower-case hex digits; empty text's
// digest when the value cannot be encoded.
template <class T>
std::string GenerateStructHash(const T& value) {
    auto text = json::encode(value);
    return md5_hex(text ? *text : std::string());
}

// Current local time as "2024-03-09 08:05:00".
std::string EnvelopeTimestamp();

}  // namespace tolva::models
