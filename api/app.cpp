#include "api/app.h"

#include <algorithm>
#include <vector>

#include "api/helpers/files.h"
#include "api/http/http.h"

namespace tolva::api {
namespace {

// The bindings of this thread, innermost last.
thread_local std::vector<App*> t_bound;

}  // namespace

App::App(std::string base_folder) {
    if (!base_folder.empty()) base_ = std::move(base_folder);
}

App::~App() = default;

size_t App::next_slot() {
    static std::atomic<size_t> next{0};
    return next.fetch_add(1);
}

std::expected<std::string, std::string> App::base_folder() const {
    if (base_) return *base_;
    return helpers::GetBasePath();
}

App& DefaultApp() {
    // Never ended: threads outside any application may use it until the process ends.
    static auto* app = new std::shared_ptr<App>(std::make_shared<App>());
    return **app;
}

App& CurrentApp() {
    return t_bound.empty() ? DefaultApp() : *t_bound.back();
}

App& AppOf(const Request& req) {
    return req.app ? *req.app : CurrentApp();
}

AppScope::AppScope(App& app) : app_(&app) {
    t_bound.push_back(app_);
}

AppScope::~AppScope() {
    auto it = std::find(t_bound.rbegin(), t_bound.rend(), app_);
    if (it != t_bound.rend()) t_bound.erase(std::next(it).base());
}

}  // namespace tolva::api
