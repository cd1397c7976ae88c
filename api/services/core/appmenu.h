// The tree of the desktop application's native menu, served at /appmenu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/helpers/json.h"
#include "api/http/router.h"

namespace tolva::services {

struct AppMenuItem {
    std::string Caption;
    std::string Type;       // "route", "role", or "" on the top level
    std::string Attribute;  // the pages' route, the native role, or "separator"
    bool IsDisabled = false;
    std::optional<std::vector<AppMenuItem>> SubMenu;  // null on leaves
};

class AppMenu {
  public:
    void Handler(api::Router& r);
    void list(api::Request& req, api::Response& res) const;
    // The fixed tree, seven top-level entries.
    static std::vector<AppMenuItem> Tree();
};

}  // namespace tolva::services

namespace tolva::json {
template <>
struct Codec<services::AppMenuItem> {
    static void write(Writer& w, const services::AppMenuItem& m);
};
}  // namespace tolva::json
