// A connection's socket as the server reads and writes it (included by the
// server only). The bytes of a connection's next request are received here as
// they arrive, by the keep-alive watcher and by the thread that serves it,
// and kept until the request is served: each arrival costs its own length,
// however a request trickles in. Its head is parsed as its lines arrive
// (request_head.h), once; what the parser refuses ends the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/http/request_head.h"
#include "api/http/server_clock.h"

namespace tolva::api::detail {

using Clock = std::chrono::steady_clock;

// How far a connection's next request has arrived: nothing of it, part of its
// head, its head but not its body, all of it (or as much as is awaited before
// a thread takes over, or a head that is refused), or the peer ended it
// partway (or reset it).
enum class Arrival { None, Partial, Body, Whole, Closed };

// A request is awaited, head and body, up to this size (well inside a
// socket's receive buffer): a body that follows its head in another segment,
// however late within the body time-out, holds no thread. The rest of a
// longer body is read by the thread that serves it.
inline constexpr size_t kMaxAwaited = 64 * 1024;

// The rate below which a transfer counts as slow (bytes a second), unless
// the server sets another.
inline constexpr size_t kMinRate = 64 * 1024;

// The time `bytes` take at `rate` bytes a second.
Clock::duration AtRate(uint64_t bytes, size_t rate);

class ConnectionStream {
  public:
    // Reads of a request that have to wait for the peer hold one of
    // `slow_readers` while they wait. When none is free, a request's body is
    // judged by its rate instead: it may wait as long as what has arrived
    // since the request began keeps up with `min_rate` (after a short
    // grace). An answer may wait for its peer the write time-out plus its
    // size at `min_rate` in all, however its pieces come and the peer takes
    // them. Deadlines are read and waited for on `clock` (which outlives the
    // stream) when given, else on the steady clock.
    ConnectionStream(int sock, int write_ms, std::atomic<int>& slow_readers, size_t min_rate = kMinRate,
                     const ServerClock* clock = nullptr);

    // A request's body may wait at most `silence` for its next bytes (from
    // the end of its head, then from each arrival), whatever its length
    // allows it in all: its time grows with its length only while it comes.
    void set_body_silence(Clock::duration silence) { silence_ = silence; }
    // Bytes of the request arrived (or its head ended) at `at`, seen by the
    // connection watcher; the next must come by silent_until().
    void heard(Clock::time_point at) { heard_ = at; }
    Clock::time_point silent_until() const;

    // Receives what has arrived, without waiting, and says how far the next
    // request has come. One whose declared body is beyond `max_body` counts
    // as whole: it is refused unread.
    Arrival arrive(size_t max_body);
    // As the last arrive() found it.
    Arrival arrival() const { return arrival_; }
    // Reads and drops what has arrived, without waiting; false once the
    // peer has closed (or failed, or sent more than a closing connection reads).
    bool drain();
    // The peer has ended its sending side (after a whole request, that one
    // is still answered).
    bool peer_ended() const { return eof_; }

    // The request that has arrived is about to be served: its reads end at
    // `deadline`. Its head as parsed, or the refusal of it; the head is
    // taken from the stream (its bytes are gone from it).
    Refusal begin_request(Clock::time_point deadline);
    RequestHead take_head();
    // Reads the body the head declares into `out`, at most `max` bytes:
    // a refusal when it is malformed, too long or late.
    Refusal read_body(const RequestHead& head, size_t max, std::string& out);
    // The body length the request's head declares (0 for none or chunks).
    uint64_t declared_body() const;
    // Bytes of the request's body have arrived already.
    bool body_waiting() const { return off_ < len_; }
    // The request being read is a HEAD (a refusal of it carries no body).
    bool awaiting_head_method() const { return parser_.is_head(); }
    // A read of the request failed: where its next one would begin is unknown.
    bool failed() const { return failed_; }
    // Keeps what follows the served request for the next one.
    void end_request();

    // An answer begins (or a piece of an event stream, which has a deadline
    // of its own): the sends from here on share one deadline. Without it an
    // answer begins with its first send after a request.
    void begin_answer();
    // Sends the pieces whole, in order, waiting whenever the socket takes
    // nothing as long as the answer's deadline allows; false, for good,
    // when that fails.
    bool send(std::string_view first, std::string_view second = {}, std::string_view third = {});
    // A write of the answer failed partway: the connection cannot go on.
    bool write_failed() const { return write_failed_; }
    // Whether the socket takes data within the write time-out and has not failed.
    bool writable() const;
    // The peer has ended its side, or the connection failed: an answer
    // without an end (an event stream) has no one left to go to.
    bool peer_gone() const;
    // "ip:port" of the peer, and the ip alone (asked once).
    const std::string& remote_ip() const;
    int remote_port() const;
    int socket() const { return sock_; }

    Clock::time_point now() const { return clock_ ? clock_->now() : Clock::now(); }

  private:
    // Waits until bytes can be read, within the request's deadline (looked
    // at before every read, whether or not bytes are waiting).
    bool wait_readable();
    // Waits for `events` until `until` on the stream's clock: above 0
    // ready, 0 timed out, below 0 failed.
    int wait_until(short events, Clock::time_point until) const;
    // Receives into the buffer (after waiting); false when nothing came.
    bool fill();
    // Room for `n` more bytes after len_.
    void reserve(size_t n);
    Arrival scan(size_t max_body);

    int sock_;
    int write_ms_;
    std::atomic<int>& slow_readers_;
    size_t min_rate_;
    const ServerClock* clock_;
    // Received bytes: [off_, len_) not yet taken.
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0, off_ = 0, len_ = 0;
    // The next request's head as parsed so far (from off_), and the body
    // bytes it declares.
    HeadParser parser_;
    size_t awaited_ = 0;
    Arrival arrival_ = Arrival::None;
    bool eof_ = false;
    size_t drained_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool chunked_ = false;  // the body being read comes in chunks: its time grows as they arrive
    bool failed_ = false;
    bool write_failed_ = false;
    // When the request began to be read on a thread, and the bytes of it
    // received since.
    Clock::time_point began_{};
    size_t received_ = 0;
    // When bytes of the request last arrived (unset: not yet seen), and how
    // long its body may go without any.
    Clock::time_point heard_ = Clock::time_point::min();
    Clock::duration silence_ = Clock::duration::max();
    // The answer being written: whether it began, the time it may wait for
    // its peer in all (its write time-out and its size so far at the
    // minimum rate), and the time it has waited.
    bool answering_ = false;
    Clock::duration answer_budget_{}, answer_waited_{};
    mutable std::string remote_ip_;
    mutable int remote_port_ = -1;
};

// Waits up to `ms` for `events` on `fd`: above 0 ready, 0 timed out, below 0
// failed.
int WaitFor(int fd, short events, int ms);

}  // namespace tolva::api::detail
