// Lists whose answers may be long: every invoice of a period with its rows,
// each row with the item, tax and accounts it names. Such an answer is
// written straight to its output from what the database gives, without a
// tree of copied records: what many entries name is read and encoded once
// per answer (EncodedRefs) and spliced into each entry (db::write_with).
// A long answer is sent while it is written, so that a request holds about
// one batch of entries and one piece of text whatever the list's length.
// Include from a service's .cpp only (it brings crud.h and orm.h).
//
//   crud::RunListing<InvoiceRoutes>(req, w, [](crud::Call& call) -> db::Result<crud::Listing> {
//       auto query = TRY(readFilters(call.req));             // refusals answer as usual
//       bool is_long = TRY(entriesOf(call.c, query)) > 100;  // a cheap count
//       return crud::Listing{is_long, [query](db::Conn& c, json::Writer& out) {
//           return writeList(c, query, out);                 // calls out.flush_point() between entries
//       }};
//   });
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/services/crud.h"
#include "api/services/encoded_refs.h"
#include "api/services/kept_answers.h"

namespace tolva::services::crud {

// How a list is answered. `write` writes the whole list (one JSON value)
// from the database it is given, calling out.flush_point() between entries.
struct Listing {
    bool is_long = false;  // sent while it is written, in a read of its own
    std::function<db::Status(db::Conn&, json::Writer&)> write;
};

// A list route: the request's database, the right of List as the
// description states it, then `plan(call)` on the request's snapshot. A
// short listing is written there and answered as any other; a long one is
// written while it is sent (models::APIResult::StreamSuccess), in one read
// transaction of its own that lasts as long as the sending, or answered
// with the same request's kept answer (kept_answers.h).
template <class R, class Plan>
void RunListing(api::Request& req, api::Response& w, Plan&& plan) {
    auto taken = TakeDatabase(req);
    if (!taken) return Refuse(w, taken.error());
    std::shared_ptr<models::DB> h = std::move(*taken);
    auto acc = access::ForRequest(req);
    auto listing = h->Database->read([&](db::Conn& c) -> db::Result<Listing> {
        Call call{req, c, acc, Action::List};
        TRY(CheckRights<R>(call));
        return plan(call);
    });
    if (!listing) return Refuse(w, listing.error());
    if (!listing->is_long) {
        auto text = h->Database->read([&](db::Conn& c) -> db::Result<std::string> {
            json::Writer out;
            auto written = listing->write(c, out);
            // The writer's own error stopped the writing: it is the one answered.
            if (!out.ok()) return Fail(out.error());
            TRY(std::move(written));
            return out.take();
        });
        if (!text) return Refuse(w, text.error());
        return models::APIResult{}.SetSuccessJson(w, std::move(*text));
    }
    std::shared_ptr<db::Database> database = h->Database;
    AnswerLong(req, w, std::move(h), database, std::move(listing->write));
}

// A short list route answered per file version (AnswerPerVersion, under the
// description's path): the request's database, the right of List as the
// description states it, then the list kept for the file's version, or
// `write` on a read of its own.
template <class R>
void RunPerVersion(api::Request& req, api::Response& w,
                   const std::function<db::Status(db::Conn&, json::Writer&)>& write) {
    auto taken = TakeDatabase(req);
    if (!taken) return Refuse(w, taken.error());
    std::shared_ptr<models::DB> h = std::move(*taken);
    auto acc = access::ForRequest(req);
    if (auto allowed = CheckRights<R>(acc, Action::List); !allowed) return Refuse(w, allowed.error());
    AnswerPerVersion(w, R::path, h->Database, write);
}

}  // namespace tolva::services::crud
