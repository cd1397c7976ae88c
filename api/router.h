// Router: path patterns with regular-expression variables in braces
// ({id:[0-9]+}, {name}), first registered match wins, plain 404/405 without
// envelope and without middlewares, then the middleware chain in the order added.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "api/http.h"

namespace tolva::api {

class Router {
public:
    // method "" registers the route for every method.
    void add(std::string method, const std::string& pattern, Handler h);
    void get(const std::string& p, Handler h) { add("GET", p, std::move(h)); }
    void post(const std::string& p, Handler h) { add("POST", p, std::move(h)); }
    void put(const std::string& p, Handler h) { add("PUT", p, std::move(h)); }
    void del(const std::string& p, Handler h) { add("DELETE", p, std::move(h)); }
    void any(const std::string& p, Handler h) { add("", p, std::move(h)); }

    void use(Middleware m) { middlewares_.push_back(std::move(m)); }

    // Matches, runs the middlewares and the handler. Exceptions thrown by a
    // handler become a status 1 envelope.
    void dispatch(Request& req, Response& res) const;

    // True when some route's pattern matches the path (whatever the method).
    bool has_path(const std::string& path) const;

    struct Route {
        std::string method;
        std::string pattern;
        std::regex re;
        std::vector<std::string> names;
        Handler handler;
    };
    const std::vector<Route>& routes() const { return routes_; }

private:
    std::vector<Route> routes_;
    std::vector<Middleware> middlewares_;
};

}  // namespace tolva::api
