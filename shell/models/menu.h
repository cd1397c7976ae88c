// The shell's reading of the API's menu tree (/appmenu) and the native
// application menu built from it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window/window.h"

namespace tolva::shell {

struct MenuItem {
    std::string Caption;            // caption
    std::string Type;               // type: "route", "role" or empty
    std::string Attribute;          // attribute: the pages' route or the native role
    bool IsDisabled = false;        // is_disabled
    std::vector<MenuItem> SubMenu;  // submenu (null reads as empty)
};

// The envelope of the /appmenu answer as the shell reads it.
struct APIResult {
    int Status = 0;
    std::string Timestamp;
    std::string ErrorReason;
    std::vector<MenuItem> Result;
};

// Decodes an /appmenu answer; the error says what did not fit.
std::expected<APIResult, std::string> DecodeAPIResult(std::string_view body);

// Whether `attribute` names a native role a menu item can perform.
bool IsNativeRole(std::string_view attribute);

// The native items of a list of entries: routes send the route event to
// `window` on click, roles perform the native role, "separator" separates.
std::vector<window::ItemOptions> getSubmenus(const std::vector<MenuItem>& entries,
                                             const std::shared_ptr<window::Window>& window);

// Inserts the answer's top-level entries ahead of the menu's existing items.
void Build(const APIResult& answer, window::Menu& menu, const std::shared_ptr<window::Window>& window);

// Applies the tree's enabled states to the second-level items of the menu.
void ApplyEnabledStates(const APIResult& answer, window::Menu& menu);

}  // namespace tolva::shell
