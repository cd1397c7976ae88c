// The answering half of the resource template (crud.h, whose top comment
// tells the whole): how a run answers its fn's value or error, and
// crud::Serve, the run of a route on no company database. Light enough for
// a service that needs no more (no record layer).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "api/db/sqlite.h"
#include "api/db/try.h"
#include "api/helpers/json.h"
#include "api/http/http.h"
#include "api/models/api_result.h"

namespace tolva::services::crud {

namespace detail {
template <class T>
struct result_value;
template <class T>
struct result_value<db::Result<T>> {
    using type = T;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The error of a refusal, as a value a run's fn returns.
inline std::unexpected<std::string> Fail(std::string_view message) {
    return std::unexpected(std::string(message));
}

// A not-found error answered with `text` instead; any other error as it is,
// so that a read that failed is never taken for a missing row.
inline std::unexpected<db::Error> NotFoundAs(db::Error error, std::string_view text) {
    if (error.kind == db::Error::Kind::NotFound) error.text = std::string(text);
    return std::unexpected(std::move(error));
}

// A list answered a page at a time: the envelope's total_pages beside it.
template <class X>
struct Paged {
    X rows;
    int64_t total_pages = 0;
};

// A value answered in the envelope without its signature.
template <class X>
struct Unsigned {
    X value;
};

// A file answered as itself: an attachment named `file_name`.
struct Download {
    std::string file_name;
    std::string content;
    // Also states its length among the headers (the server writes the one
    // header of the length it sends).
    bool content_length = false;
};

// Answers an error (its answer_text: a storage fault is never shown), with
// `status` (2, 4) where the route answers one of its own, else 1.
inline void Refuse(api::Response& w, const db::Error& error, int status = 0) {
    models::APIResult r;
    r.Status = status;
    r.SetError(w, error);
}
inline void Refuse(api::Response& w, std::string_view text, int status = 0) {
    Refuse(w, db::Error(text), status);
}

// Answers a handler's value: nothing and an empty optional answer the
// empty text.
template <class X>
void Answer(api::Response& w, const X& value) {
    if constexpr (detail::is_optional<X>::value) {
        if (value) return models::APIResult{}.SetSuccess(w, *value);
        models::APIResult{}.SetSuccess(w, std::string());
    } else {
        models::APIResult{}.SetSuccess(w, value);
    }
}

template <class X>
void Answer(api::Response& w, const Paged<X>& page) {
    models::APIResult r;
    r.TotalPages = page.total_pages;
    r.SetSuccess(w, page.rows);
}

template <class X>
void Answer(api::Response& w, const Unsigned<X>& answer) {
    models::APIResult r;
    r.SetResult(answer.value);
    r.ReturnResult(w);
}

inline void Answer(api::Response& w, const Download& file) {
    w.status = 200;
    w.set_header("Access-Control-Allow-Headers", "Range");
    w.set_header("Access-Control-Expose-Headers", "Content-Disposition");
    w.content_type = "application/octet-stream";
    w.set_header("Content-Type", "application/octet-stream");
    w.set_header("Content-Disposition", "attachment; filename=" + file.file_name);
    w.set_header("Expires", "0");
    w.set_header("Content-Transfer-Encoding", "Binary");
    w.set_header("Content-Control", "private, no-transform, no-store, must-revalidate");
    if (file.content_length) w.set_header("Content-Length", std::to_string(file.content.size()));
    // The header above is not one that caches know: this one keeps the file
    // out of every cache.
    w.set_header("Cache-Control", "no-store");
    w.body = file.content;
}

// Answers what a run's fn gave: its error (with `status`), or its value.
template <class Out>
void Reply(api::Response& w, const Out& out, int status = 0) {
    if (!out) return Refuse(w, out.error(), status);
    if constexpr (std::is_void_v<typename detail::result_value<Out>::type>)
        models::APIResult{}.SetSuccess(w, std::string());
    else
        Answer(w, *out);
}

// What a route of crud::Serve sees: the request alone.
struct Bare {
    api::Request& req;
    int refusal_status = 0;  // the envelope status of a refusal (2, 4); 0 answers 1
};

// A route on no company database (see the top of crud.h).
template <class Fn>
void Serve(api::Request& req, api::Response& w, Fn&& fn) {
    Bare call{req};
    auto out = fn(call);
    Reply(w, out, call.refusal_status);
}

}  // namespace tolva::services::crud
