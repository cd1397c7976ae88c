// A connection's socket as httplib reads and writes it (included by the
// server only). The bytes of a connection's next request are received here as
// they arrive, by the keep-alive watcher and by the thread that serves it,
// and kept until the request is served: each arrival costs its own length,
// however a request trickles in. A head that has arrived whole is parsed in
// one pass (request_head.h) and httplib reads a short head of ours in its
// place.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/request_head.h"

namespace tolva::api::detail {

using Clock = std::chrono::steady_clock;

// How far a connection's next request has arrived: nothing of it, part of its
// head, its head but not its body, all of it (or as much as is awaited before
// a thread takes over), or the peer ended it partway (or reset it).
enum class Arrival { None, Partial, Body, Whole, Closed };

// A request head is awaited up to this size; a longer one is handed on whole,
// and httplib reads and judges it within the request's time.
inline constexpr size_t kMaxHead = 16 * 1024;

// A request is awaited, head and body, up to this size (well inside a
// socket's receive buffer): a body that follows its head in another segment,
// however late within the body time-out, holds no thread. The rest of a
// longer body is read by the thread that serves it.
inline constexpr size_t kMaxAwaited = 64 * 1024;

class ConnectionStream final : public httplib::Stream {
  public:
    // Reads of a request that have to wait for the peer hold one of
    // `slow_readers` while they wait, or give up after a short grace in all
    // when none is free.
    ConnectionStream(int sock, int read_ms, int write_ms, std::atomic<int>& slow_readers);

    // Receives what has arrived, without waiting, and says how far the next
    // request has come. One whose declared body is beyond `max_body` counts
    // as whole: it is refused unread.
    Arrival arrive(size_t max_body);
    // As the last arrive() found it.
    Arrival arrival() const { return arrival_; }
    // The peer has ended its sending side (after a whole request, that one
    // is still answered).
    bool peer_ended() const { return eof_; }

    // The request that has arrived is about to be served: its reads end at
    // `deadline`. Answers its head as parsed here, httplib then reading our
    // short head in its place; nothing when httplib is to read the head as
    // sent (a head that is not plainly well formed, or beyond kMaxHead).
    RequestHead* begin_request(Clock::time_point deadline);
    // A read of the request failed: where its next one would begin is unknown.
    bool failed() const { return failed_; }
    // Sends what is still held of the answer and keeps what follows the
    // served request for the next one.
    void end_request();
    // Reads and drops `n` bytes of the request's body (one the route does not
    // read); false when they do not come in time.
    bool discard(uint64_t n);
    // A write of the answer failed partway: the connection cannot go on.
    bool write_failed() const { return write_failed_; }
    // The peer has ended its side, or the connection failed: an answer
    // without an end (an event stream) has no one left to go to.
    bool peer_gone() const;

    bool is_readable() const override;
    // Whether the answer can be written: the socket takes data within the
    // write time-out and has not failed. A peer that ended only its sending
    // side still reads its answer.
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    // Writes all of it or fails. The first write of an answer (httplib writes
    // its head alone) is held and goes out with the next one, in one packet
    // and one call; asking whether the stream is writable sends it.
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

  private:
    bool wait_readable() const;
    ssize_t receive(char* into, size_t size);
    // Sends both pieces whole (waiting up to the write time-out whenever the
    // socket takes nothing); false when that fails.
    bool send_all(std::string_view first, std::string_view second) const;
    bool flush() const;
    // Room for `n` more bytes after len_.
    void reserve(size_t n);
    Arrival scan(size_t max_body);

    int sock_;
    int read_ms_, write_ms_;
    std::atomic<int>& slow_readers_;
    // Received bytes: [off_, len_) not yet taken.
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0, off_ = 0, len_ = 0;
    // The next request as scanned so far (from off_): how much of it was
    // searched for the head's end, the head's length once found, the body
    // bytes it declares.
    size_t scanned_ = 0, head_len_ = 0, awaited_ = 0;
    Arrival arrival_ = Arrival::None;
    bool eof_ = false;
    std::optional<RequestHead> head_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool failed_ = false;
    mutable bool write_failed_ = false;
    // The answer's first write, held for the next; whether to hold it.
    mutable std::string held_;
    bool hold_ = false;
    mutable int grace_ms_;
    // The two ends' addresses, asked once.
    mutable std::string remote_ip_, local_ip_;
    mutable int remote_port_ = -1, local_port_ = -1;
};

// Waits up to `ms` for `events` on `fd`: above 0 ready, 0 timed out, below 0
// failed.
int WaitFor(int fd, short events, int ms);

}  // namespace tolva::api::detail
