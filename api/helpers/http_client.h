// Outgoing HTTP: every request has a time limit. The one place besides the
// server wrapper that includes httplib.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tolva::helpers {

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::string header(const std::string& name) const;  // case-insensitive, first value
};

struct MultipartPart {
    std::string name, content, filename, content_type;
};

struct HttpOptions {
    int connect_timeout_ms = 5000;
    int read_timeout_ms = 30000;  // each read and write on the connection
    // Limit of a whole GET, POST or download, body included; 0 leaves only the limits above.
    int total_timeout_ms = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // HttpPost: an answer body longer than this is an error (0: no limit).
    size_t max_answer_bytes = 0;
};

// `url` is a full URL ("http://127.0.0.1:5170/info/abc"); the path must already
// be percent-encoded (see UrlEncode). Errors are transport failures; any HTTP
// status is an answer.
std::expected<HttpAnswer, std::string> HttpGet(const std::string& url, const HttpOptions& o = {});
std::expected<HttpAnswer, std::string> HttpPost(const std::string& url, const std::string& body,
                                                const std::string& content_type, const HttpOptions& o = {});
std::expected<HttpAnswer, std::string> HttpPostMultipart(const std::string& url,
                                                         const std::vector<MultipartPart>& parts,
                                                         const HttpOptions& o = {});
// A GET that reads the status and headers and leaves the body unread.
std::expected<HttpAnswer, std::string> HttpProbe(const std::string& url, const HttpOptions& o = {});
// Streams a GET into `file_path`; progress(received, total or 0) may return
// false to stop. The answer's body is empty; the file is left as written.
std::expected<HttpAnswer, std::string> HttpDownload(const std::string& url, const std::string& file_path,
                                                    const std::function<bool(uint64_t, uint64_t)>& progress,
                                                    const HttpOptions& o = {});
// POSTs the file at `file_path` as the one part of a multipart form (field
// `field`, file name `filename`), read from the disk piece by piece while it
// is sent: the file is never held in memory whole.
std::expected<HttpAnswer, std::string> HttpPostFile(const std::string& url, const std::string& field,
                                                    const std::string& filename, const std::string& file_path,
                                                    const HttpOptions& o = {});
// A POST without body whose answer, when its status is 200, is streamed into
// the existing file `file_path` (truncated first); an answer cut short of its
// announced length is a failure. Any other status keeps up to 64 KB of the
// body in the answer and leaves the file empty.
std::expected<HttpAnswer, std::string> HttpPostToFile(const std::string& url, const std::string& file_path,
                                                      const HttpOptions& o = {});
// Percent-encodes one path segment or query value.
std::string UrlEncode(std::string_view s);

}  // namespace tolva::helpers
