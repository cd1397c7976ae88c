// The two forms of the account list: the flat search and the tree.
#include <algorithm>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "api/db/orm.h"
#include "api/helpers/name_key.h"
#include "api/services/ledger/account_tree.h"
#include "api/services/ledger/accounts_internal.h"

namespace tolva::services::accounts_detail {
namespace {

// Byte length of the UTF-8 character starting at `i`, read from its lead byte: 0xC3 shifted right
// by 5 is 6, so it opens a two-byte character. A stray continuation byte counts as one, and the
// result is cut to what is left of `s`, so a truncated character can't carry the caller past the
// end. `i` must be below `s.size()`.
size_t charLength(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = 1;
    if ((b >> 5) == 0x6)
        n = 2;
    else if ((b >> 4) == 0xE)
        n = 3;
    else if ((b >> 3) == 0x1E)
        n = 4;
    return std::min(n, s.size() - i);
}

char foldASCII(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Separators are never merged: n of them give n + 1 parts, so "a  b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> splitAt(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// Name (in any letter case) or code contains every word of q (split at each
// single blank; an empty word matches all) and the type is one of the listed
// ones.
db::Result<std::vector<Accounts>> search(db::Conn& c, const std::string& q, const std::string& type) {
    auto all = db::select<Accounts>(c, "ORDER BY code");
    if (!all) return all;
    struct Pattern {
        std::string code, name;  // the word, and its name key
    };
    std::vector<Pattern> patterns;
    // Words are inserted unescaped, so a '%' or '_' typed in one still acts as a wildcard against
    // the code.
    if (!q.empty())
        for (const auto& word : splitAt(q, ' '))
            patterns.push_back({"%" + word + "%", "%" + helpers::NameKey(word) + "%"});
    std::vector<std::string> types;
    if (!type.empty()) types = splitAt(type, ',');

    std::vector<Accounts> out;
    for (auto& a : *all) {
        if (!types.empty() && std::ranges::find(types, a.Type) == types.end()) continue;
        const std::string name = patterns.empty() ? std::string() : helpers::NameKey(a.Name);
        // With only a type given there are no patterns, and `all_of` over none is true, so the
        // type test alone decides. Different words may match different fields, one the name and
        // another the code.
        bool match = std::ranges::all_of(
            patterns, [&](const Pattern& p) { return LikeMatch(name, p.name) || LikeMatch(a.Code, p.code); });
        if (match) out.push_back(std::move(a));
    }
    return out;
}

// Every account, each parent's sub-accounts in code order. An account whose
// parent is gone, or that a circle of parents would hide, stands at the top
// level (see ShownParents).
db::Result<std::vector<Accounts>> tree(db::Conn& c) {
    auto all = db::select<Accounts>(c, "ORDER BY parent, code");
    if (!all) return all;
    auto& rows = *all;
    {
        std::vector<int64_t> ids, parents;
        for (const auto& a : rows) {
            ids.push_back(a.ID);
            parents.push_back(a.Parent);
        }
        const auto shown = ShownParents(ids, parents);
        bool moved = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            moved = moved || rows[i].Parent != shown[i];
            rows[i].Parent = shown[i];
        }
        // A row moved to the top level still stands where its stored parent sorted it. Say code
        // "100" names a missing parent 9: it was read after top-level "200" and must now come
        // before it. Grouping below relies on this order; the stable sort keeps rows with equal
        // codes as they were read.
        if (moved)
            std::ranges::stable_sort(rows, [](const Accounts& x, const Accounts& y) {
                return std::tie(x.Parent, x.Code) < std::tie(y.Parent, y.Code);
            });
    }

    // A failed read of the lines doesn't fail the list: the accounts are answered without their
    // line. The map points into `lines`, so it is used only within this block.
    if (auto lines = db::select<IS>(c)) {
        std::unordered_map<int64_t, const IS*> by_id;
        for (const auto& l : *lines) by_id.emplace(l.ID, &l);
        for (auto& a : rows)
            if (auto it = by_id.find(a.IncStateID); a.IncStateID > 0 && it != by_id.end())
                a.IncState = *it->second;
    }

    std::unordered_map<int64_t, std::vector<size_t>> children;  // parent id -> rows in code order
    for (size_t i = 0; i < rows.size(); ++i) children[rows[i].Parent].push_back(i);

    // Breadth first from the top level, then assembled bottom up, so that
    // neither the walk nor the assembly recurses.
    std::vector<size_t> order;
    std::unordered_set<int64_t> seen;
    if (auto top = children.find(0); top != children.end())
        for (size_t i : top->second)
            if (seen.insert(rows[i].ID).second) order.push_back(i);
    // `order` grows while it is walked, hence the index instead of an iterator; `a` refers into
    // `rows`, which keeps its size.
    for (size_t k = 0; k < order.size(); ++k) {
        const Accounts& a = rows[order[k]];
        // Key 0 holds the top-level rows, so an account with id 0 would otherwise take them as its
        // sub-accounts.
        if (a.ID == 0) continue;
        auto it = children.find(a.ID);
        if (it == children.end()) continue;
        for (size_t i : it->second)
            if (seen.insert(rows[i].ID).second) order.push_back(i);
    }

    std::unordered_map<int64_t, size_t> row_of;
    for (size_t i : order) row_of.emplace(rows[i].ID, i);
    std::vector<Accounts> top;
    // Parents precede their sub-accounts in `order`, so going backwards each account is complete
    // before it is moved into its parent. With A, B, A1, A2, A first collects A2, A1 and is
    // reversed to A1, A2; `top` collects B, A and is reversed likewise.
    for (auto k = order.size(); k-- > 0;) {
        Accounts& a = rows[order[k]];
        auto& sub = a.Subaccounts.items;
        std::reverse(sub.begin(), sub.end());  // children were added last first
        if (a.Parent == 0)
            top.push_back(std::move(a));
        else
            rows[row_of.at(a.Parent)].Subaccounts.items.push_back(std::move(a));
    }
    std::reverse(top.begin(), top.end());
    return top;
}

}  // namespace

}  // namespace tolva::services::accounts_detail

namespace tolva::services {

// Follows each row's parents upwards until the chain ends or joins one already placed, so no row
// is walked twice. Ids 1, 2, 3 with parents 2, 3, 2 give 2, 0, 2: the walk from 1 goes to 2 and 3,
// then meets 2 again and puts it at the top. Both spans must have the same length; for a repeated
// id the first row stands as the parent.
std::vector<int64_t> ShownParents(std::span<const int64_t> ids, std::span<const int64_t> parents) {
    std::vector<int64_t> out(parents.begin(), parents.end());
    std::unordered_map<int64_t, size_t> at;
    for (size_t i = 0; i < ids.size(); ++i) at.emplace(ids[i], i);
    std::vector<char> state(ids.size(), 0);  // 1: on the walk under way, 2: placed
    std::vector<size_t> path;
    for (size_t start = 0; start < ids.size(); ++start) {
        path.clear();
        size_t i = start;
        for (;;) {
            if (state[i] == 2) break;
            if (state[i] == 1) {
                out[i] = 0;  // the circle is entered here
                break;
            }
            state[i] = 1;
            path.push_back(i);
            if (out[i] == 0) break;
            auto p = at.find(out[i]);
            // The parent is not among the rows, or the row names itself.
            if (p == at.end() || p->second == i) {
                out[i] = 0;
                break;
            }
            i = p->second;
        }
        // Left at 1, these rows would look like a circle to a later walk that joins them, and
        // would be moved to the top level.
        for (size_t k : path) state[k] = 2;
    }
    return out;
}

}  // namespace tolva::services

namespace tolva::services::accounts_detail {

// Matches greedily and, on a mismatch, returns to the latest '%' only; earlier ones never need
// another try. For "aab" and "%ab", the first 'a' matches, 'b' fails against the second 'a', the
// '%' takes one character and the rest matches.
bool LikeMatch(std::string_view text, std::string_view pattern) {
    size_t t = 0, p = 0;
    size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '%') {
            star_p = ++p;
            star_t = t;
        } else if (p < pattern.size() && pattern[p] == '_') {
            t += charLength(text, t);
            ++p;
        } else if (p < pattern.size() && foldASCII(pattern[p]) == foldASCII(text[t])) {
            ++p;
            ++t;
        } else if (star_p != std::string_view::npos) {
            // The '%' grows by a whole character, so a following '_' never starts in the middle of
            // one.
            star_t += charLength(text, star_t);
            t = star_t;
            p = star_p;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    return p == pattern.size();
}

db::Result<std::vector<Accounts>> ListAccounts(db::Conn& c, const std::string& q, const std::string& type) {
    // A `q` of one blank is not empty, so it gives the flat list with every account.
    if (!q.empty() || !type.empty()) return search(c, q, type);
    return tree(c);
}

}  // namespace tolva::services::accounts_detail
