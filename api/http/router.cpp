/*
 * Turns route patterns into matchable routes and sends each request to the first one that fits its
 * path and method. add() compiles a pattern with variables into a regular expression and files the
 * route's index by first path segment; dispatch() calls find(), which goes through
 * for_candidates() and match() in registration order, then runs the middlewares and the handler.
 * If no route fits, those that matched by path alone supply the Allow field. Lookups read the
 * shared route lists without a lock, so registration must be finished before requests are
 * dispatched on other threads.
 */
#include "api/http/router.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "api/app.h"
#include "api/http/route_pattern.h"
#include "api/helpers/log.h"
#include "api/models/api_result.h"

namespace tolva::api {

namespace {

// "/db/restore/7" gives "db", "/" gives an empty segment, and text without a leading slash comes
// back whole. Both add() and for_candidates() take their keys from here, so the two agree.
std::string_view first_segment(std::string_view path) {
    if (path.empty() || path[0] != '/') return path;
    auto end = path.find('/', 1);
    return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

void append_escaped(std::string& out, std::string_view literal) {
    for (char c : literal) {
        // Escapes what a regular expression would read as an operator: "/a.b" becomes "/a\.b" and
        // does not match "/axb".
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
}

// Capturing groups that a variable's expression opens itself; they shift the
// group numbers of the variables after it.
size_t capture_groups(std::string_view re) {
    size_t n = 0;
    bool in_class = false;
    for (size_t i = 0; i < re.size(); ++i) {
        char c = re[i];
        // Skips the escaped character, so that "\(" opens no group and "\]" ends no class.
        if (c == '\\') {
            ++i;
        } else if (in_class) {
            if (c == ']') in_class = false;
        } else if (c == '[') {
            in_class = true;
        } else if (c == '(' && (i + 1 >= re.size() || re[i + 1] != '?')) {
            // Counts a parenthesis unless "?" follows, as in "(?:" or a lookahead. For
            // "[(](a)(?:b)" the result is 1.
            ++n;
        }
    }
    return n;
}

// The Allow field of a path served by these routes (a method "" serves all,
// and is not named): in a fixed order, HEAD with a GET that reads,
// OPTIONS always (the router answers it).
std::string allow_field(const std::vector<const Router::Route*>& routes) {
    auto has = [&](std::string_view m) {
        return std::any_of(routes.begin(), routes.end(), [&](const Router::Route* r) {
            return r->method == m || (m == "HEAD" && r->method == "GET" && r->reads);
        });
    };
    // A GET that reads together with a POST gives "GET, HEAD, POST, OPTIONS"; methods not listed
    // here follow in the order of their routes.
    static constexpr std::string_view kOrder[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
    std::vector<std::string_view> named;
    std::string out;
    auto append = [&](std::string_view m) {
        if (m.empty() || m == "OPTIONS" || std::find(named.begin(), named.end(), m) != named.end()) return;
        named.push_back(m);
        out += m;
        out += ", ";
    };
    for (auto m : kOrder)
        if (has(m)) append(m);
    for (const Router::Route* r : routes)
        if (std::find(std::begin(kOrder), std::end(kOrder), r->method) == std::end(kOrder)) append(r->method);
    return out + "OPTIONS";
}

}  // namespace

void Router::add(std::string method, const std::string& pattern, Handler h, Effect effect) {
    Route r;
    r.method = std::move(method);
    // Decides whether dispatch() may answer a HEAD by running this handler.
    r.reads = r.method == "GET" && effect == Effect::Reads;
    r.pattern = pattern;
    r.handler = std::move(h);

    std::string expr;
    size_t group = 0;
    size_t pos = 0;
    while (pos < pattern.size()) {
        auto open = pattern.find('{', pos);
        if (open == std::string::npos) {
            append_escaped(expr, std::string_view(pattern).substr(pos));
            break;
        }
        // At the first variable the route stops being literal; the text before it is kept so that
        // match() can reject most other paths without running the expression.
        if (r.literal) {
            r.literal = false;
            r.prefix = pattern.substr(0, open);
        }
        append_escaped(expr, std::string_view(pattern).substr(pos, open - pos));
        // Braces nest inside a variable's expression ({year:[0-9]{4}}).
        size_t depth = 0, close = open;
        // For "{year:[0-9]{4}}" the depth goes 1, 2, 1, 0 and stops at the outer brace. Escaped
        // braces are counted too, so they must balance as well.
        for (; close < pattern.size(); ++close) {
            if (pattern[close] == '{') ++depth;
            if (pattern[close] == '}' && --depth == 0) break;
        }
        if (close >= pattern.size()) throw std::invalid_argument("unbalanced braces in route " + pattern);
        std::string inner = pattern.substr(open + 1, close - open - 1);
        auto colon = inner.find(':');
        std::string name = inner.substr(0, colon);
        std::string var_re = colon == std::string::npos ? "[^/]+" : inner.substr(colon + 1);
        expr += '(' + var_re + ')';
        r.names.push_back(name);
        // For "{a:(x|y)}/{b}", a is group 1, its own inner group takes 2, and b is group 3.
        r.groups.push_back(++group);
        group += capture_groups(var_re);
        pos = close + 1;
    }
    if (r.literal) {
        r.prefix = pattern;
    } else {
        // A bad expression throws here, before any index or route is stored, so the router stays
        // as it was.
        r.re = compile_route_pattern(expr);
    }

    // A first segment without a variable is literal text, so only paths with
    // exactly that first segment can match.
    size_t index = routes_.size();
    auto segment = first_segment(pattern);
    if (segment.find('{') == std::string_view::npos)
        by_segment_[std::string(segment)].push_back(index);
    else
        open_.push_back(index);
    // The lists hold indexes rather than pointers, so they stay right when routes_ grows and moves
    // its elements.
    routes_.push_back(std::move(r));
}

template <class F>
void Router::for_candidates(const std::string& path, F&& fn) const {
    // Gives the reference below something to bind to when no route is filed under the segment,
    // without copying a list.
    static const std::vector<size_t> none;
    auto it = by_segment_.find(std::string(first_segment(path)));
    const auto& fixed = it == by_segment_.end() ? none : it->second;
    // Merge the two ascending index lists so that registration order holds.
    size_t a = 0, b = 0;
    while (a < fixed.size() || b < open_.size()) {
        size_t next;
        // With fixed indexes 0 and 3 and an open index 1, the visits go 0, 1, 3. The callback
        // returns true to stop.
        if (b >= open_.size() || (a < fixed.size() && fixed[a] < open_[b]))
            next = fixed[a++];
        else
            next = open_[b++];
        if (fn(next)) return;
    }
}

// None means the path does not fit, Path that only the method differs, Full that both fit. The
// request's variables are replaced on Full alone; without a request no values are extracted.
Router::Match Router::match(const Route& r, const std::string& method, const std::string& path,
                            Request* req) const {
    if (r.literal) {
        if (path != r.pattern) return Match::None;
    } else {
        if (path.compare(0, r.prefix.size(), r.prefix) != 0) return Match::None;
        std::vector<std::string> values;
        if (!match_route_pattern(*r.re, path, r.groups, req ? &values : nullptr)) return Match::None;
        if (!r.method.empty() && r.method != method) return Match::Path;
        if (req) {
            req->vars.clear();
            for (size_t i = 0; i < r.names.size(); ++i) req->vars[r.names[i]] = std::move(values[i]);
        }
        return Match::Full;
    }
    if (!r.method.empty() && r.method != method) return Match::Path;
    if (req) req->vars.clear();
    return Match::Full;
}

bool Router::has_path(const std::string& path) const {
    bool found = false;
    for_candidates(path, [&](size_t i) {
        // Passing the route's own method makes the method check succeed, so the path alone
        // decides.
        found = match(routes_[i], routes_[i].method, path, nullptr) != Match::None;
        return found;
    });
    return found;
}

const Router::Route* Router::find(Request& req, const std::string& method,
                                  std::vector<const Route*>* others) const {
    const Route* route = nullptr;
    for_candidates(req.path, [&](size_t i) {
        auto m = match(routes_[i], method, req.path, &req);
        // Collects path-only matches met before the search ends; dispatch() uses them when no
        // route was found.
        if (m == Match::Path && others) others->push_back(&routes_[i]);
        if (m != Match::Full) return false;
        route = &routes_[i];
        return true;
    });
    return route;
}

void Router::dispatch(Request& req, Response& res) const {
    // The server in general rather than a resource (only OPTIONS names it).
    if (req.path == "*" && req.method == "OPTIONS") {
        std::vector<const Route*> all;
        for (const auto& r : routes_) all.push_back(&r);
        res.status = 200;
        res.set_header("Allow", allow_field(all));
        return;
    }
    std::vector<const Route*> others;
    const Route* route = find(req, req.method, &others);
    // A HEAD without a route of its own is looked up again as a GET. The first search already
    // collected the path's GET routes, so this one passes no list. If the GET reads, the
    // middlewares and the handler see the method as GET.
    if (!route && req.method == "HEAD" && (route = find(req, "GET", nullptr))) {
        if (!route->reads)
            route = nullptr;  // answered 405 below: the path has its GET among `others`
        else
            req.method = "GET";
    }
    if (!route) {
        if (!others.empty()) {
            // An OPTIONS request that no route handles itself is answered here, before any
            // middleware runs.
            res.status = req.method == "OPTIONS" ? 200 : 405;
            res.set_header("Allow", allow_field(others));
            return;
        }
        res.status = 404;
        res.content_type = "text/plain; charset=utf-8";
        res.set_header("X-Content-Type-Options", "nosniff");
        res.body = "404 page not found\n";
        return;
    }

    // The caller learns only that it failed; the log keeps what happened.
    auto fail = [&](std::string_view what) {
        helpers::PrintErrorf("Request %s %s failed: %s", helpers::Outside(req.method),
                             helpers::Outside(req.path), what);
        // Drops whatever the handler had already put into the answer, its later jobs and stream
        // included.
        res = Response{};
        models::APIResult{}.SetError(res, kUnexpectedError);
    };
    // Locals are destroyed in reverse order on every way out: rebind wraps the jobs first, then
    // the application scope ends, and until_handled is cleared last.
    struct Handled {
        Request& req;
        ~Handled() { req.until_handled.clear(); }
    } handled{req};
    std::optional<AppScope> bound;
    if (app_) {
        req.app = app_.get();
        bound.emplace(*app_);
    }
    // What runs after the handler, on other threads, runs for its application too.
    struct Rebind {
        const std::shared_ptr<App>& app;
        Response& res;
        ~Rebind() {
            if (!app) return;
            // Each wrapper holds a shared pointer to the application, keeping it alive until the
            // job is done, and opens the scope on the thread that runs the job.
            for (auto& job : res.after)
                job = [app = app, job = std::move(job)] {
                    AppScope scope(*app);
                    job();
                };
            if (res.stream)
                res.stream = [app = app, stream = std::move(res.stream)](StreamSink& sink) {
                    AppScope scope(*app);
                    stream(sink);
                };
        }
    } rebind{app_, res};
    try {
        // A middleware that returns false ends the request with the answer as it left it; the
        // later ones and the handler do not run.
        for (const auto& m : middlewares_)
            if (!m(req, res)) return;
        route->handler(req, res);
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("not a standard exception");
    }
}

}  // namespace tolva::api
