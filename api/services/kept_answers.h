// Long list answers kept for the same request while nothing changes.
//
// A long list (tens of megabytes) costs tens of milliseconds of a core to
// read, write and sign: the signature's MD5 alone takes 1.4 ms a megabyte
// and cannot be shared between cores. The same list is often asked for
// again at once: every page open on it reloads after a change, a page
// reloads. So when a long list is asked for again within ten seconds, the
// text and signature of that answer are kept, and the next request for the
// same path and query, by the same user on the same day, is answered with
// them, as long as
//   - nothing has been written to the company file since the kept answer's
//     read began, through whichever connection or program (the file's
//     version has not moved), and
//   - the kept answer was complete less than a second ago (counted from
//     when it is complete, so that it serves when reads take seconds under
//     load).
// A request that finds the same answer being kept under the same rules
// waits for it (after its handler has let its reads go) up to a few seconds,
// rather than read, write and sign the list again; when the keeper lets it
// go or is not done by then, the request makes its own.
// A request always passes the rights check and its own reading of the
// filters before a kept answer is sent. Kept answers and those being kept
// share a budget of memory; one past it is sent without being kept. A kept
// answer is the pieces that were sent, shared by every request it answers,
// never copied; it is let go as soon as it is stale, by a thread of its own,
// and the next answer kept is written into its buffers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "api/db/database.h"
#include "api/helpers/json.h"
#include "api/http/http.h"

namespace tolva::services::crud {

// Answers a long list: the kept answer of the same request when it is still
// current (or once it is, when it is being kept), else `write` in a read of
// its own on `db`, sent while it is written
// (models::APIResult::StreamSuccess) and kept when the budget allows.
// `hold` is kept alive until the answer has been sent.
void AnswerLong(const api::Request& req, api::Response& w, std::shared_ptr<void> hold,
                const std::shared_ptr<db::Database>& db,
                std::function<db::Status(db::Conn&, json::Writer&)> write);

// Answers a short list that every page asks for (the currencies), read,
// written and signed once per version of the company file rather than at
// every request: its result and signature are kept and answered again while
// nothing has been committed to the file, through whichever connection or
// program, since the snapshot it was read from began (the file's version,
// by the rule of the long lists above). The answer is the same for every
// caller, whose rights are checked before; `name` names it, one per route.
// `write` writes the result (one JSON value) on a read of `db`. An answer
// read inside a write transaction is sent but never kept.
void AnswerPerVersion(api::Response& w, std::string_view name, const std::shared_ptr<db::Database>& db,
                      const std::function<db::Status(db::Conn&, json::Writer&)>& write);

// Memory held by kept answers and those being kept, the buffers of pieces
// no answer holds any more (for the next one kept), those answers, and the
// requests waiting for an answer being kept; since the start, requests sent
// a kept answer, those that waited for an answer being kept and were sent
// it, and those that made their own after waiting.
struct KeptAnswersNow {
    size_t bytes = 0;
    size_t spare_bytes = 0;
    size_t answers = 0;
    size_t being_kept = 0;
    size_t waiting = 0;
    size_t sent_kept = 0;
    size_t waited = 0;
    size_t waited_in_vain = 0;
};
KeptAnswersNow KeptAnswers();

// How long a kept answer serves (a second); tests lengthen it so that what
// they count does not depend on the machine's speed. Returns the previous.
std::chrono::milliseconds SetKeptAnswerLife(std::chrono::milliseconds life);

// Moves the clock that kept answers' lives are counted on ahead (tests).
void MoveKeptAnswerClock(std::chrono::milliseconds ahead);
// Holds that clock where it stands, or lets it run again (tests): while
// held, neither a kept answer's life nor the time since a request was last
// asked passes, however long the machine takes, except as moved ahead.
void HoldKeptAnswerClock(bool held);

// How long a request waits for the same answer being kept (five seconds)
// before it makes its own; returns the previous.
std::chrono::milliseconds SetKeptAnswerWait(std::chrono::milliseconds wait);

}  // namespace tolva::services::crud
