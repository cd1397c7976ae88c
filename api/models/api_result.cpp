#include "api/models/api_result.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/helpers/log.h"
#include "api/helpers/text.h"

namespace tolva::models {

namespace {

// The pieces a streamed result goes out in.
constexpr size_t kStreamPiece = 128 * 1024;

// MD5 as the default provider implements it, looked up once: the built-in
// EVP_md5() is only a name, which every digest would look up again among the
// providers, under a lock that every request thread takes.
const EVP_MD* Md5Method() {
    static EVP_MD* const md = [] {
        EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
        if (!fetched) helpers::PrintErrorf("MD5 is not available: answers go unsigned");
        return fetched;
    }();
    return md;
}

// MD5 over a text given in pieces.
class Md5 {
  public:
    Md5() : ctx_(EVP_MD_CTX_new()) {
        ok_ = ctx_ && Md5Method() && EVP_DigestInit_ex(ctx_, Md5Method(), nullptr) == 1;
    }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::string_view piece) {
        if (ok_) ok_ = EVP_DigestUpdate(ctx_, piece.data(), piece.size()) == 1;
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &len) != 1) return {};
        return helpers::LowerHex(digest, len);
    }

  private:
    EVP_MD_CTX* ctx_;
    bool ok_ = false;
};

// The MD5 of a streamed result, taken on a thread of its own while the
// request's thread writes and sends the next pieces: the digest is slower
// than writing the JSON (about 1.4 ms a megabyte), and taken in line it
// made a long answer take twice as long. Up to kAhead pieces wait for the
// hasher, and their buffers go back to the writer once hashed, so an answer
// holds a handful of pieces whatever its length; pieces kept for later
// answers are hashed where they are kept. When many long answers are
// written at once, the cores are busy already and handing pieces over only
// costs: the digest is then taken in line, as it is for answers that did
// not ask for it beside (StreamOptions).
class PipedMd5 {
  public:
    explicit PipedMd5(bool beside) : in_line_(!beside || !Spare()), counted_(!in_line_) {}
    PipedMd5(const PipedMd5&) = delete;
    PipedMd5& operator=(const PipedMd5&) = delete;
    ~PipedMd5() {
        stop();
        if (counted_) piped_.fetch_sub(1);
    }

    // Takes `piece` (sent already) for the digest and leaves an empty
    // buffer of the same room in its place.
    void add(std::string& piece) {
        if (piece.empty()) return;
        if (!start()) {
            md5_.update(piece);
            piece.clear();
            return;
        }
        const size_t room = piece.capacity();
        std::unique_lock lock(mu_);
        push(lock, Piece{std::move(piece), nullptr});
        piece = spares_ > 0 ? std::move(spare_[--spares_]) : std::string();
        if (piece.capacity() < room) piece.reserve(room);
        lock.unlock();
        ready_.notify_one();
    }

    // A piece (sent already) that is kept elsewhere too: hashed from there.
    void add(std::shared_ptr<const std::string> kept) {
        if (!kept || kept->empty()) return;
        if (!start()) return md5_.update(*kept);
        std::unique_lock lock(mu_);
        push(lock, Piece{std::string(), std::move(kept)});
        lock.unlock();
        ready_.notify_one();
    }

    // The digest of every piece added and then of `last` (waits for the hasher).
    std::string finish(std::string_view last) {
        stop();
        md5_.update(last);
        return md5_.hex();
    }

  private:
    static constexpr size_t kAhead = 2;

    struct Piece {
        std::string own;  // handed over, to go back to the writer
        std::shared_ptr<const std::string> kept;
        std::string_view text() const { return kept ? std::string_view(*kept) : std::string_view(own); }
    };

    // Answers hashed on a thread of their own now, and how many may be: one
    // for each four cores, at least one.
    static inline std::atomic<int> piped_{0};
    static bool Spare() {
        static const int most = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 4));
        if (piped_.fetch_add(1) < most) return true;
        piped_.fetch_sub(1);
        return false;
    }

    bool start() {
        if (thread_.joinable()) return true;
        if (in_line_) return false;
        try {
            thread_ = std::thread([this] { run(); });
            return true;
        } catch (const std::system_error&) {
            in_line_ = true;  // no thread to be had: the digest is taken in line
            return false;
        }
    }

    // Under the lock: queues `piece` once there is room.
    void push(std::unique_lock<std::mutex>& lock, Piece piece) {
        room_.wait(lock, [&] { return waiting_ < kAhead; });
        queue_[(next_ + waiting_) % kAhead] = std::move(piece);
        ++waiting_;
    }

    void run() {
        for (;;) {
            Piece piece;
            {
                std::unique_lock lock(mu_);
                ready_.wait(lock, [&] { return waiting_ > 0 || done_; });
                if (waiting_ == 0) return;
                piece = std::move(queue_[next_]);
                next_ = (next_ + 1) % kAhead;
                --waiting_;
            }
            md5_.update(piece.text());
            piece.kept.reset();
            piece.own.clear();
            {
                std::lock_guard lock(mu_);
                if (piece.own.capacity() > 0 && spares_ < spare_.size()) spare_[spares_++] = std::move(piece.own);
            }
            room_.notify_one();
        }
    }

    void stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    Md5 md5_;
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::array<Piece, kAhead> queue_;  // waiting pieces from next_ on
    size_t next_ = 0, waiting_ = 0;
    std::array<std::string, kAhead + 2> spare_;  // hashed buffers for the writer
    size_t spares_ = 0;
    bool done_ = false;
    bool in_line_;
    bool counted_;  // in piped_
    std::thread thread_;
};

void SetJsonHeaders(api::Response& w) {
    w.status = 200;
    w.content_type = "application/json";
    w.set_header("Content-Type", "application/json");
}

}  // namespace

std::string md5_hex(std::string_view data) {
    const EVP_MD* md = Md5Method();
    // One context per thread, begun again for each text: a context made and
    // freed per answer costs allocations on every request.
    thread_local const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(),
                                                                             EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
        return {};
    return helpers::LowerHex(digest, len);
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

std::string APIResult::Head() const {
    std::string head = "{\"status\":";
    head += std::to_string(Status);
    head += ",\"timestamp\":";
    json::append_quoted(head, Timestamp);
    if (!ErrorReason.empty()) {
        head += ",\"errorReason\":";
        json::append_quoted(head, ErrorReason);
    }
    head += ",\"result\":";
    return head;
}

std::string APIResult::Tail() const {
    std::string tail = ",\"total_pages\":";
    tail += std::to_string(TotalPages);
    tail += ",\"signature\":";
    json::append_quoted(tail, Signature);
    tail += "}\n";
    return tail;
}

void APIResult::ReturnResult(api::Response& w) {
    Timestamp = EnvelopeTimestamp();
    std::string body = Head();
    body.reserve(body.size() + Result.size() + 80);
    body += Result.empty() ? std::string_view("null") : std::string_view(Result);
    body += Tail();

    SetJsonHeaders(w);
    w.stream = nullptr;
    w.body = std::move(body);
}

size_t APIResult::BeginSuccess(json::Writer& out) {
    Status = 0;
    Timestamp = EnvelopeTimestamp();
    out.raw(Head());
    return out.str().size();
}

void APIResult::EndSuccess(api::Response& w, json::Writer& out, size_t start) {
    std::string body = out.take();
    Signature = md5_hex(std::string_view(body).substr(start));
    body += Tail();
    SetJsonHeaders(w);
    w.stream = nullptr;
    w.body = std::move(body);
}

void APIResult::SendStreamed(api::StreamSink& sink, const ResultWriter& write, const StreamOptions& options) {
    const std::shared_ptr<ResultCopy>& copy = options.copy;
    APIResult envelope;
    envelope.Timestamp = EnvelopeTimestamp();
    PipedMd5 digest(options.digest_beside);
    bool started = false;
    bool gone = false;  // the peer is: whatever the writer answers, it broke off
    json::Writer out;
    out.stream_to(
        [&](std::string& piece) {
            if (!started) {
                started = true;
                gone = !sink.write(envelope.Head());
            }
            if (!gone) gone = !sink.write(piece);
            if (gone) return false;
            // The piece itself is kept, and the writer goes on in a buffer
            // the copy hands back.
            if (copy && copy->keeping()) {
                if (auto kept = copy->piece(piece)) {
                    digest.add(std::move(kept));
                    return true;
                }
            }
            digest.add(piece);
            return true;
        },
        kStreamPiece);
    auto written = write(out);
    // The writer's own error stopped the writing: it is the one answered.
    if (!out.ok()) written = std::unexpected(out.error());
    if ((!written && started) || gone) {
        sink.broken = true;
        return;
    }
    std::string last;
    if (!written) {
        envelope.Status = 1;
        envelope.ErrorReason = answer_text(written.error());
        last = envelope.Head() + "null" + envelope.Tail();
    } else {
        envelope.Signature = digest.finish(out.str());
        if (!started) last = envelope.Head();
        last += out.str();
        last += envelope.Tail();
        // Whole and signed: those waiting for it need not wait for this peer.
        if (copy && copy->keeping()) {
            std::string rest = out.take();
            if (!rest.empty()) copy->piece(rest);
            copy->signed_as(envelope.Signature);
        }
    }
    out = json::Writer();
    if (!sink.write(last)) sink.broken = true;
}

void APIResult::SendKept(api::StreamSink& sink, const SignedResult& result) {
    APIResult envelope;
    envelope.Timestamp = EnvelopeTimestamp();
    envelope.Signature = result.signature;
    bool sent = sink.write(envelope.Head());
    for (size_t i = 0; sent && i < result.pieces.size(); ++i) sent = sink.write(*result.pieces[i]);
    if (!sent || !sink.write(envelope.Tail())) sink.broken = true;
}

void APIResult::StreamSuccess(api::Response& w, ResultWriter write, StreamOptions options) {
    SetJsonHeaders(w);
    w.body.clear();
    w.stream = [write = std::move(write), options = std::move(options)](api::StreamSink& sink) {
        SendStreamed(sink, write, options);
    };
}

void APIResult::SendSigned(api::Response& w, std::shared_ptr<const SignedResult> result) {
    SetJsonHeaders(w);
    w.body.clear();
    w.stream = [result = std::move(result)](api::StreamSink& sink) { SendKept(sink, *result); };
}

void APIResult::SendSignedOr(api::Response& w, std::function<std::shared_ptr<const SignedResult>()> ready,
                             ResultWriter write, StreamOptions options) {
    SetJsonHeaders(w);
    w.body.clear();
    w.stream = [ready = std::move(ready), write = std::move(write),
                options = std::move(options)](api::StreamSink& sink) {
        if (auto result = ready()) return SendKept(sink, *result);
        SendStreamed(sink, write, options);
    };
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

void APIResult::SetSuccessSigned(api::Response& w, std::string_view result_json, std::string_view signature) {
    Status = 0;
    Signature = signature;
    Timestamp = EnvelopeTimestamp();
    // Written straight into the body: the result is not copied twice.
    std::string body = Head();
    body.reserve(body.size() + result_json.size() + 80);
    body += result_json.empty() ? std::string_view("null") : result_json;
    body += Tail();
    SetJsonHeaders(w);
    w.stream = nullptr;
    w.body = std::move(body);
}

void APIResult::SetError(api::Response& w, std::string_view message) {
    if (Status == 0) Status = 1;
    ErrorReason = std::string(message);
    ReturnResult(w);
}

void APIResult::SetError(api::Response& w, const db::Error& error) {
    SetError(w, answer_text(error));
}

std::string_view answer_text(const db::Error& error) {
    if (error.kind != db::Error::Kind::StorageFault) return error.text;
    helpers::PrintErrorf("Storage fault: %s", error.text);
    return kStorageFaultAnswer;
}

}  // namespace tolva::models
