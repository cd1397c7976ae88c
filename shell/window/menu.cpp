/*
 * Holds a menu as a tree in which each item owns its submenu and takes its lock from the Menu at
 * the root, so one mutex covers the whole tree. A change is reported through note() while that
 * lock is held, which keeps the lines in the order of the changes. The mutex is recursive, so the
 * callback may read the menu on the same thread. Items are never removed, so a pointer from item()
 * stays valid as long as the menu.
 */
#include "shell/window/menu.h"

namespace tolva::shell::window {

MenuItem::MenuItem(Menu* owner, const ItemOptions& o)
    : owner_(owner),
      label_(o.label),
      role_(o.role),
      separator_(o.separator),
      enabled_(o.enabled),
      on_click_(o.on_click) {
    // Builds the whole submenu by recursion, with the same owner at each depth. No lock is taken
    // here: insert() already holds it.
    for (const auto& c : o.submenu) children_.push_back(std::unique_ptr<MenuItem>(new MenuItem(owner, c)));
}

std::string MenuItem::label() const {
    std::lock_guard lk(owner_->mu_);
    return label_;
}

std::string MenuItem::role() const {
    std::lock_guard lk(owner_->mu_);
    return role_;
}

bool MenuItem::separator() const {
    std::lock_guard lk(owner_->mu_);
    return separator_;
}

bool MenuItem::enabled() const {
    std::lock_guard lk(owner_->mu_);
    return enabled_;
}

void MenuItem::set_enabled(bool enabled) {
    std::lock_guard lk(owner_->mu_);
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    owner_->note("menu " + owner_->root_ + ": \"" + label_ + "\" " + (enabled ? "enabled" : "disabled"));
}

size_t MenuItem::size() const {
    std::lock_guard lk(owner_->mu_);
    return children_.size();
}

// Hands out a copy, so the caller can run the handler without holding the menu's lock.
std::function<void()> MenuItem::click_handler() const {
    std::lock_guard lk(owner_->mu_);
    return on_click_;
}

Menu::Menu(std::string root, std::function<void(const std::string&)> changed)
    : root_(std::move(root)), changed_(std::move(changed)) {}

// Callers hold mu_, so the callback must not wait for another thread that needs this menu.
void Menu::note(const std::string& line) const {
    if (changed_) changed_(line);
}

void Menu::create() {
    std::lock_guard lk(mu_);
    created_ = true;
    note("menu " + root_ + ": created with " + std::to_string(items_.size()) + " items");
}

bool Menu::created() const {
    std::lock_guard lk(mu_);
    return created_;
}

std::expected<void, std::string> Menu::insert(size_t pos, const ItemOptions& item) {
    std::lock_guard lk(mu_);
    // A position equal to the size appends: with 3 items, 3 is accepted and 4 refused.
    if (pos > items_.size())
        return std::unexpected("menu " + root_ + ": position " + std::to_string(pos) + " is past the end (" +
                               std::to_string(items_.size()) + " items)");
    // Later items move up by one, so a path {1} becomes {2} after an insert at 1, while MenuItem
    // pointers still name the same items.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(pos),
                  std::unique_ptr<MenuItem>(new MenuItem(this, item)));
    note("menu " + root_ + ": inserted \"" + item.label + "\" at " + std::to_string(pos));
    return {};
}

MenuItem* Menu::item(const std::vector<size_t>& path) {
    std::lock_guard lk(mu_);
    if (path.empty()) return nullptr;
    const std::vector<std::unique_ptr<MenuItem>>* level = &items_;
    MenuItem* found = nullptr;
    for (size_t pos : path) {
        // A plain entry has no children, so a path that goes on below it ends here with nullptr.
        if (pos >= level->size()) return nullptr;
        found = (*level)[pos].get();
        level = &found->children_;
    }
    return found;
}

size_t Menu::size() const {
    std::lock_guard lk(mu_);
    return items_.size();
}

std::string Menu::describe() const {
    std::lock_guard lk(mu_);
    std::string out;
    std::function<void(const std::vector<std::unique_ptr<MenuItem>>&, int)> walk =
        [&](const std::vector<std::unique_ptr<MenuItem>>& items, int depth) {
            for (const auto& it : items) {
                out.append(static_cast<size_t>(depth) * 2, ' ');
                if (it->separator_)
                    out += "---";
                else
                    out += it->label_;
                // A disabled "Copy" with role "copy" at depth 1 comes out as "  Copy [copy]
                // (disabled)".
                if (!it->role_.empty()) out += " [" + it->role_ + "]";
                if (!it->enabled_) out += " (disabled)";
                out += '\n';
                walk(it->children_, depth + 1);
            }
        };
    walk(items_, 0);
    return out;
}

}  // namespace tolva::shell::window
