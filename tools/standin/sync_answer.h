// The answers of the stand-in's synchronisation service: the token check,
// the records taken in and the pages given back (see sync_service.cpp for
// the protocol). Kept apart from the routes so that the JSON work is built
// in one file.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/standin/standin.h"
#include "tools/standin/sync_control.h"

namespace tolva::standin {

class SyncStore;

class SyncAnswers {
  public:
    explicit SyncAnswers(Context& ctx);
    ~SyncAnswers();

    // The answer to POST /v2/<service>/<mark_text> (page `page`) as JSON
    // text; `http` takes its status. `authorization` is the request's
    // Authorization header; `faults` those firing on the request; `origin`
    // its X-Sync-Origin header (the uploading database, or empty).
    std::string Answer(const std::string& authorization, const std::string& body, const std::string& service,
                       const std::string& mark_text, int64_t page, const std::vector<Fault>& faults,
                       int& http, const std::string& origin = "");
    // A refusal's JSON text.
    static std::string RefusalText(std::string_view reason);

  private:
    std::expected<SyncStore*, std::string> Store(const std::string& account);

    Context& ctx_;
    std::mutex mu_;  // the stores and their files
    std::map<std::string, std::unique_ptr<SyncStore>> stores_;
};

}  // namespace tolva::standin
