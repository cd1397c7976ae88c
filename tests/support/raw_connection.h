// A raw connection to a server on 127.0.0.1 for the tests of framing: the
// bytes go out exactly as given, and what comes back is read as it came,
// answer by answer (whole or by head) or up to the server's close.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "api/http/http.h"

namespace tolva::test {

// A TCP connection to 127.0.0.1:port; -1 when refused.
int ConnectLoopback(int port);

// An answer as it came on the wire.
struct RawAnswer {
    int status = 0;    // 0: none came whole in time
    std::string text;  // as it came: head, empty line and body (chunks and all)
    std::string head;  // status line and fields, up to the empty line
    std::multimap<std::string, std::string, api::CaseLess> fields;
    std::string body;  // decoded from its chunks when chunked
    std::string field(const std::string& name) const;
};

class RawConnection {
  public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends all of `bytes`; false when the connection would not take them.
    bool send(const std::string& bytes);
    // Shuts the sending side: the server reads the end of the stream.
    void shut();
    // Closes the connection; nothing more is sent or read.
    void close();

    // The next answer whole: its head, then a body of its Content-Length or
    // its chunks; none after a HEAD (`to_head`), nor in a 1xx, 204 or 304.
    // Status 0 (and nothing taken) when it does not come whole within the time.
    RawAnswer read(bool to_head = false, std::chrono::milliseconds within = std::chrono::milliseconds(10000));
    // The next answer as it came (RawAnswer::text); "" when none came whole.
    std::string answer(std::chrono::milliseconds within = std::chrono::milliseconds(5000));

    // What has arrived and was not read as an answer, as it came.
    const std::string& received() const { return buf_; }
    // Whether some bytes are there or arrive within the time.
    bool arrives_within(std::chrono::milliseconds within);
    // What has arrived, waiting up to `within` for something when nothing has.
    std::string rest(std::chrono::milliseconds within);
    // What has arrived, taken: the next bytes are those that arrive after.
    std::string take();
    // Reads until the server closes the connection; whether it did within the time.
    bool closed_within(std::chrono::milliseconds within);

  private:
    bool fill(std::chrono::steady_clock::time_point until);
    int fd_ = -1;
    bool ended_ = false;
    std::string buf_;
};

// Sends `request` as it stands on a new connection to 127.0.0.1:port, with
// the sending side shut after it when `shut`, and reads what the server sends
// until it closes the connection (`closed`) or `within` has passed.
struct RawReply {
    std::string bytes;
    bool closed = false;
};
RawReply RawExchange(int port, const std::string& request, bool shut = false,
                     std::chrono::milliseconds within = std::chrono::milliseconds(10000));

}  // namespace tolva::test
