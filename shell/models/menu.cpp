/*
 * Turns the text of an /appmenu answer into a tree of menu entries, and that tree into native menu
 * items. Decoding stops at the first member that does not fit and returns an error text instead of
 * a partial tree. Building and enabling are separate walks over the same tree: Build places the
 * top-level entries from index 0 on, and ApplyEnabledStates finds items again by position alone,
 * so the entries must still stand where Build put them.
 */
#include "shell/models/menu.h"

#include <algorithm>
#include <array>

#include "api/helpers/json.h"
#include "api/helpers/log.h"
#include "api/helpers/nlohmann_json.h"
#include "shell/models/messages.h"

namespace tolva::shell {

namespace {

using nlohmann::json;

// An absent or null member reads as empty text; only a value of another type is an error, and the
// error names the key.
std::expected<std::string, std::string> text_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::unexpected(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

// Declared ahead because entries and their submenus decode each other in turn.
std::expected<std::vector<MenuItem>, std::string> decode_items(const json& j, int depth);

std::expected<MenuItem, std::string> decode_item(const json& j, int depth) {
    if (!j.is_object()) return std::unexpected("a menu entry is not an object");
    MenuItem m;
    auto caption = text_member(j, "caption");
    auto type = text_member(j, "type");
    auto attribute = text_member(j, "attribute");
    // Has to run before the values are taken below: dereferencing a result that holds an error is
    // undefined.
    for (auto* r : {&caption, &type, &attribute})
        if (!*r) return std::unexpected(r->error());
    m.Caption = *caption;
    m.Type = *type;
    m.Attribute = *attribute;
    if (auto it = j.find("is_disabled"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::unexpected("\"is_disabled\" is not a boolean");
        m.IsDisabled = it->get<bool>();
    }
    // No null test here, unlike is_disabled: decode_items reads null as an empty list.
    if (auto it = j.find("submenu"); it != j.end()) {
        auto sub = decode_items(*it, depth + 1);
        if (!sub) return std::unexpected(sub.error());
        m.SubMenu = std::move(*sub);
    }
    return m;
}

std::expected<std::vector<MenuItem>, std::string> decode_items(const json& j, int depth) {
    if (j.is_null()) return std::vector<MenuItem>{};
    if (!j.is_array()) return std::unexpected("a submenu is not a list");
    // The top-level list has depth 0, so lists at depths 0 to 16 pass and one at depth 17 is
    // refused, even an empty one. This bounds the recursion here and in getSubmenus, which follows
    // the decoded tree.
    if (depth > 16) return std::unexpected("the menu is nested too deeply");
    std::vector<MenuItem> out;
    out.reserve(j.size());
    for (const auto& e : j) {
        auto m = decode_item(e, depth);
        if (!m) return std::unexpected(m.error());
        out.push_back(std::move(*m));
    }
    return out;
}

// Compared exactly, case included: "editMenu" matches, "editmenu" does not. "separator" is not
// listed because getSubmenus handles it before looking here.
constexpr std::array<std::string_view, 28> kRoles = {
    "cut",    "copy",     "paste",  "undo",        "redo",           "selectall",        "quit",
    "close",  "minimize", "reload", "forcereload", "toggledevtools", "togglefullscreen", "resetzoom",
    "zoomin", "zoomout",  "about",  "hide",        "hideothers",     "unhide",           "front",
    "zoom",   "window",   "help",   "services",    "editMenu",       "startspeaking",    "stopspeaking"};

}  // namespace

std::expected<APIResult, std::string> DecodeAPIResult(std::string_view body) {
    // The last argument turns exceptions off; bad text gives a discarded value instead.
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("not JSON");
    if (!parsed.is_object()) return std::unexpected("not a JSON object");
    APIResult r;
    // A missing or null status leaves 0, which CheckAPIConnection accepts, since it refuses only
    // 1.
    if (auto it = parsed.find("status"); it != parsed.end() && !it->is_null()) {
        if (!it->is_number_integer()) return std::unexpected("\"status\" is not a whole number");
        r.Status = it->get<int>();
    }
    auto ts = text_member(parsed, "timestamp");
    if (!ts) return std::unexpected(ts.error());
    r.Timestamp = *ts;
    auto reason = text_member(parsed, "errorReason");
    if (!reason) return std::unexpected(reason.error());
    r.ErrorReason = *reason;
    if (auto it = parsed.find("result"); it != parsed.end()) {
        auto items = decode_items(*it, 0);
        if (!items) return std::unexpected(items.error());
        r.Result = std::move(*items);
    }
    return r;
}

bool IsNativeRole(std::string_view attribute) {
    return std::find(kRoles.begin(), kRoles.end(), attribute) != kRoles.end();
}

// Gives one item per entry in the same order, which the position lookup in ApplyEnabledStates
// relies on. The recursion ends at entries with an empty SubMenu.
std::vector<window::ItemOptions> getSubmenus(const std::vector<MenuItem>& entries,
                                             const std::shared_ptr<window::Window>& window) {
    std::vector<window::ItemOptions> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        window::ItemOptions item;
        item.label = e.Caption;
        item.submenu = getSubmenus(e.SubMenu, window);
        if (e.Type == "route") {
            // The handler owns a copy of the route and a share of the window, so a click works
            // after the decoded answer is gone.
            item.on_click = [window, route = e.Attribute] {
                window->send(RouteEvent(route), [](const std::string&) {});
            };
        } else if (e.Type == "role") {
            // An attribute that is neither "separator" nor a known role leaves a plain item with
            // just its label.
            if (e.Attribute == "separator")
                item.separator = true;
            else if (IsNativeRole(e.Attribute))
                item.role = e.Attribute;
        }
        out.push_back(std::move(item));
    }
    return out;
}

// Inserting entry i at index i keeps the answer's order: with two entries, the menu's former first
// item ends at index 2. A failed insert is logged and the loop goes on.
void Build(const APIResult& answer, window::Menu& menu, const std::shared_ptr<window::Window>& window) {
    for (size_t i = 0; i < answer.Result.size(); ++i) {
        const auto& e = answer.Result[i];
        window::ItemOptions item;
        item.label = e.Caption;
        item.submenu = getSubmenus(e.SubMenu, window);
        if (auto r = menu.insert(i, item); !r) helpers::PrintError(r.error());
    }
}

void ApplyEnabledStates(const APIResult& answer, window::Menu& menu) {
    for (size_t i = 0; i < answer.Result.size(); ++i) {
        const auto& sub = answer.Result[i].SubMenu;
        for (size_t j = 0; j < sub.size(); ++j) {
            // The pair is a path, top-level entry i and then its item j; a position that yields no
            // item is skipped.
            if (auto* item = menu.item({i, j})) item->set_enabled(!sub[j].IsDisabled);
        }
    }
}

}  // namespace tolva::shell
