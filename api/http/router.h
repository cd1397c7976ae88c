// Router: path patterns with regular-expression variables in braces
// ({id:[0-9]+}, {name}), first registered match wins, plain 404/405 without
// envelope and without middlewares, then the middleware chain in the order added.
//
// Methods as HTTP has them: a HEAD must change nothing, so it is served only
// by a GET route declared as reading (get_reading(), or Effect::Reads), as
// that GET; the middlewares and the handler see "GET" (rights are granted by
// method) and the server drops the body. The pages ask for many changes with
// GET (a confirmation, a restore of defaults, a removal), so a GET route acts
// unless declared otherwise, and a HEAD of its path is answered 405. A path
// that routes serve answers other methods 405 and OPTIONS 200, both with
// Allow naming the methods it is served with; OPTIONS "*" names every method
// some route serves.
//
// Matching is cheap even with hundreds of routes: routes are indexed by their
// first path segment, a pattern's literal text before its first variable is
// compared before its regular expression runs, and patterns without variables
// are plain text comparisons. The expressions live in route_pattern.cpp, so
// that no file that registers routes compiles <regex>.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/http/http.h"

namespace tolva::api {

inline constexpr std::string_view kUnexpectedError = "Unexpected error";
// A route's compiled expression (route_pattern.cpp).
struct RoutePattern;

// What a GET route does: one that reads changes nothing (no record, no
// setting, no chosen account), and serves HEAD too.
enum class Effect { Acts, Reads };

class Router {
  public:
    // method "" registers the route for every method.
    void add(std::string method, const std::string& pattern, Handler h, Effect effect = Effect::Acts);
    void get(const std::string& p, Handler h) { add("GET", p, std::move(h)); }
    void get_reading(const std::string& p, Handler h) { add("GET", p, std::move(h), Effect::Reads); }
    void post(const std::string& p, Handler h) { add("POST", p, std::move(h)); }
    void put(const std::string& p, Handler h) { add("PUT", p, std::move(h)); }
    void del(const std::string& p, Handler h) { add("DELETE", p, std::move(h)); }
    void any(const std::string& p, Handler h) { add("", p, std::move(h)); }

    void use(Middleware m) { middlewares_.push_back(std::move(m)); }

    // The application whose requests this router serves: each request carries
    // it, and it is bound to the thread around the middlewares, the handler,
    // the answer's stream and its after-work (api/app.h). None: nothing is bound.
    void serve_app(std::shared_ptr<App> app) { app_ = std::move(app); }

    // Keeps an object (a service) alive as long as the router.
    void keep(std::shared_ptr<void> owned) { owned_.push_back(std::move(owned)); }

    // Matches, runs the middlewares and the handler. An exception thrown by
    // a handler becomes a status 1 envelope answering kUnexpectedError; its
    // text goes to the log only.
    void dispatch(Request& req, Response& res) const;

    // True when some route's pattern matches the path (whatever the method).
    bool has_path(const std::string& path) const;

    struct Route {
        std::string method;
        std::string pattern;
        std::shared_ptr<const RoutePattern> re;
        std::vector<std::string> names;
        Handler handler;
        // Literal text before the first variable; the whole pattern when it
        // has none (then `re` is empty and the path must equal it).
        std::string prefix;
        bool literal = true;
        std::vector<size_t> groups;  // regex group of each name
        bool reads = false;          // a GET that changes nothing: serves HEAD
    };
    const std::vector<Route>& routes() const { return routes_; }

  private:
    enum class Match { None, Path, Full };
    Match match(const Route& r, const std::string& method, const std::string& path, Request* req) const;
    // The first route that serves `method` on the request's path (its
    // variables set in `req`); the routes that serve the path with another
    // method go to `others` when given.
    const Route* find(Request& req, const std::string& method, std::vector<const Route*>* others) const;
    // Calls fn(route index) for the candidates of a path in registration order
    // until fn answers true.
    template <class F>
    void for_candidates(const std::string& path, F&& fn) const;

    std::vector<Route> routes_;
    // First path segment -> routes whose pattern starts with exactly that segment.
    std::unordered_map<std::string, std::vector<size_t>> by_segment_;
    // Routes whose first segment holds a variable: candidates for every path.
    std::vector<size_t> open_;
    std::vector<Middleware> middlewares_;
    std::vector<std::shared_ptr<void>> owned_;
    std::shared_ptr<App> app_;
};

}  // namespace tolva::api
