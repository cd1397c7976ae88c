// Native menus of the window layer: a tree of items kept here and mirrored
// by the backend. Safe to use from any thread; click handlers are run by the
// runtime on its event thread.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolva::shell::window {

struct ItemOptions {
    std::string label;
    std::string role;  // native role ("copy", "quit", ...); empty for none
    bool separator = false;
    bool enabled = true;
    std::function<void()> on_click;
    std::vector<ItemOptions> submenu;
};

class Menu;

class MenuItem {
  public:
    std::string label() const;
    std::string role() const;
    bool separator() const;
    bool enabled() const;
    void set_enabled(bool enabled);
    size_t size() const;  // entries of its submenu
    // The click handler (empty for roles, separators and plain entries).
    std::function<void()> click_handler() const;

  private:
    friend class Menu;
    MenuItem(Menu* owner, const ItemOptions& o);
    Menu* owner_;
    std::string label_, role_;
    bool separator_ = false;
    bool enabled_ = true;
    std::function<void()> on_click_;
    std::vector<std::unique_ptr<MenuItem>> children_;
};

class Menu {
  public:
    // `changed` hears every change, as a line for the backend's log.
    Menu(std::string root, std::function<void(const std::string&)> changed);
    const std::string& root() const { return root_; }
    // Shows the menu as the application menu.
    void create();
    bool created() const;
    // Inserts at `pos` (0 to size()).
    std::expected<void, std::string> insert(size_t pos, const ItemOptions& item);
    // The item at a path of positions ({1, 0}: first entry under the second
    // top-level entry); nullptr when there is none.
    MenuItem* item(const std::vector<size_t>& path);
    size_t size() const;
    // One line per item, indented by depth: label, [role], (separator), disabled marks.
    std::string describe() const;

  private:
    friend class MenuItem;
    void note(const std::string& line) const;
    std::string root_;
    std::function<void(const std::string&)> changed_;
    mutable std::recursive_mutex mu_;
    bool created_ = false;
    std::vector<std::unique_ptr<MenuItem>> items_;
};

}  // namespace tolva::shell::window
