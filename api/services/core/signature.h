// The signature of another GET answer of this API, fetched with the caller's
// token over loopback so that the route runs through the same middlewares.
#pragma once

#include <chrono>
#include <string>

#include "api/db/record.h"

namespace tolva::api {
class Router;
struct Request;
struct Response;
}  // namespace tolva::api

namespace tolva::services {

struct Signature {
    std::string RequestURL;     // "requrl": a route path without the leading "/", query allowed
    std::string SignatureText;  // "signature": the fetched answer's signature

    void Handler(api::Router& r);
    void generate(api::Request& req, api::Response& res);
};

// Time limit of the inner request (the current application's): 5 seconds unless
// a test sets another.
std::chrono::milliseconds SignatureFetchLimit();
void SetSignatureFetchLimitForTests(std::chrono::milliseconds limit);

// Whether `requrl` is only a path (and query) of this API: no scheme, no host
// (no leading slash or backslash), no blank, line break or other control
// character.
bool IsLocalRequestPath(const std::string& requrl);

// The `signature` of an envelope read strictly (unknown keys or wrong types
// refuse it); empty for anything that is no envelope.
std::string EnvelopeSignature(const std::string& body);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::Signature> {
    using S = tolva::services::Signature;
    static constexpr auto fields =
        db::Fields{field("requrl", &S::RequestURL), field("signature", &S::SignatureText)};
};
