// Writes the route reference (docs/routes.md): every route the API registers,
// in the route table's order within each area, with the rights entity and the
// letter the role check asks, the role families that admit it and the line
// that says what it does. The routes, entities, letters and roles come from
// the code; the areas and the lines from one text table (routes.txt beside
// this file), which must name every registered route once and nothing else.
//
//   tolva-routedoc TABLE OUT           writes OUT
//   tolva-routedoc --check TABLE FILE  fails when FILE differs from what it would write
//   tolva-routedoc --list              prints the registered routes, by slot
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/access/access.h"
#include "api/access/entities.h"
#include "api/http/middlewares.h"
#include "api/models/modules.h"
#include "api/http/route_table.h"

namespace {

using tolva::api::Router;

// Registered() stores an empty method as "ANY", so `method` has text by the time Key() joins the
// two.
struct Route {
    std::string method, pattern;
};

// The name joins the code to the text table: Write() compares it, character for character, with
// the names ReadTable() takes from the "[Slot]" lines.
struct Slot {
    std::string name;
    std::vector<Route> routes;  // in registration order
};

// Areas and their slots keep the order of the text table, and Write() prints sections and rows in
// that order.
struct Area {
    std::string title;
    std::vector<std::string> slots;
};

// Both maps are filled from the same line, so a key found in one is also in the other; Write()
// relies on this when it checks slot_of_line and later reads `lines` with at().
struct Table {
    std::vector<Area> areas;
    std::map<std::string, std::string> lines;  // "METHOD pattern" -> what it does
    std::map<std::string, std::string> slot_of_line;
};

// ReadTable() cuts the same text out of a table line, so a route and its line meet only when
// method, single space and pattern are spelled alike.
std::string Key(const Route& r) {
    return r.method + " " + r.pattern;
}

// The routes each built slot of the route table registers.
std::vector<Slot> Registered() {
    std::vector<Slot> out;
    tolva::api::RouteContext ctx;
    for (const auto& slot : tolva::api::RouteTable()) {
        // "(local version)" and the like register nothing; they only log.
        if (!slot.install || slot.name[0] == '(') continue;
        // A fresh router for each slot, so that what it holds after install() belongs to this slot
        // alone.
        Router r;
        slot.install(r, ctx);
        Slot s{slot.name, {}};
        for (const auto& route : r.routes())
            s.routes.push_back({route.method.empty() ? "ANY" : route.method, route.pattern});
        // A slot that installs but adds no route is dropped, and naming it in the text table then
        // fails in Write().
        if (!s.routes.empty()) out.push_back(std::move(s));
    }
    return out;
}

// Returns false whatever the message, so ReadTable() can stop at once with `return Fail(...)`
// while Write() goes on after `ok = Fail(...)` and reports further mismatches in the same run.
bool Fail(const std::string& what) {
    std::fprintf(stderr, "tolva-routedoc: %s\n", what.c_str());
    return false;
}

// "## Area" opens an area, "[Slot]" names a slot of the route table in it,
// "METHOD pattern  text" describes a route of that slot; "#" lines and blank
// lines are comments.
bool ReadTable(const std::string& path, Table& t) {
    std::ifstream in(path);
    if (!in) return Fail("cannot read " + path);
    std::string line, slot;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const std::string at = path + ":" + std::to_string(n) + ": ";
        // The "## " test is needed because an area heading also begins with '#'; "# note" and "###
        // note" are both skipped.
        if (line.empty() || (line[0] == '#' && !line.starts_with("## "))) continue;
        if (line.starts_with("## ")) {
            t.areas.push_back({line.substr(3), {}});
            // Forgetting the slot makes a route line directly under a new heading fail instead of
            // joining the last slot of the area before.
            slot.clear();
            continue;
        }
        if (t.areas.empty()) return Fail(at + "a line before the first area");
        if (line.front() == '[' && line.back() == ']') {
            slot = line.substr(1, line.size() - 2);
            t.areas.back().slots.push_back(slot);
            continue;
        }
        if (slot.empty()) return Fail(at + "a route before the first slot");
        // The key ends at the second space, so a pattern cannot contain one. In "GET
        // /base/versioninfo  Some text" the spaces found are at 3 and 21, and the first 21
        // characters are the key.
        const auto sp1 = line.find(' ');
        const auto sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos) return Fail(at + "expected METHOD pattern text");
        std::string key = line.substr(0, sp2);
        std::string text = line.substr(line.find_first_not_of(' ', sp2));
        if (text.empty()) return Fail(at + "no text for " + key);
        // emplace() keeps an existing entry and reports false, so a second description stops the
        // run instead of being silently dropped.
        if (!t.lines.emplace(key, text).second) return Fail(at + "described twice: " + key);
        t.slot_of_line[key] = slot;
    }
    return true;
}

// A bare '|' would end the Markdown table cell early, even between backticks; "(a|b)" becomes
// "(a\|b)".
std::string Cell(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// The role families whose roles admit the module of a path.
std::string Roles(const std::string& path) {
    // Both families are asked about the same module: the result is "accounting, payroll (admin)"
    // when both admit it and payroll does so for its admin role only, and a dash when neither
    // does.
    const std::string module(tolva::access::ModuleOfPath(path));
    std::string out;
    for (const char* family : {"accounting", "payroll"}) {
        auto m = tolva::models::ContainsModule(tolva::models::GetModules(family), module);
        if (!m.present) continue;
        if (!out.empty()) out += ", ";
        out += family;
        if (m.admin_only) out += " (admin)";
    }
    return out.empty() ? "—" : out;
}

// Compares the text table with the registered slots in both directions before composing anything.
// On a mismatch `md` stays untouched; the rendering below depends on these checks having passed.
bool Write(const std::vector<Slot>& slots, const Table& t, std::string& md) {
    std::map<std::string, const Slot*> by_name;
    // The pointers refer to elements of `slots`, which must neither move nor go away while by_name
    // is in use.
    for (const auto& s : slots) by_name[s.name] = &s;
    bool ok = true;
    std::set<std::string> placed;
    for (const auto& area : t.areas)
        for (const auto& name : area.slots) {
            if (!by_name.count(name)) ok = Fail("the table names a slot that registers no route: " + name);
            if (!placed.insert(name).second) ok = Fail("slot placed twice: " + name);
        }
    std::set<std::string> registered;
    for (const auto& s : slots) {
        if (!placed.count(s.name)) ok = Fail("slot in no area: " + s.name);
        for (const auto& r : s.routes) {
            registered.insert(Key(r));
            auto it = t.slot_of_line.find(Key(r));
            if (it == t.slot_of_line.end())
                ok = Fail("route without a line: " + Key(r) + " (slot " + s.name + ")");
            else if (it->second != s.name)
                ok = Fail("route " + Key(r) + " is registered by " + s.name + ", not " + it->second);
        }
    }
    // The opposite direction: catches a line left behind after its route was removed or renamed.
    for (const auto& [key, text] : t.lines)
        if (!registered.count(key)) ok = Fail("line for a route that is not registered: " + key);
    if (!ok) return false;

    const auto labels = tolva::access::GetAccessMap();
    size_t count = 0;
    // Once the checks pass, each slot sits in exactly one area, so this sum equals the number of
    // rows printed.
    for (const auto& s : slots) count += s.routes.size();
    std::ostringstream o;
    o << "# Routes of the API\n\n"
      << "Written by `tolva-routedoc` (`cmake --build build --target routedoc`) from the route table, the "
         "access\n"
      << "map and the role modules, with the lines of `tools/routedoc/routes.txt`; a test fails when this "
         "file\n"
      << "differs from what the tool writes. " << count << " routes.\n\n"
      << "Every route but those whose right is \"none\" needs a login token (`Authorization: Bearer "
         "<token>`).\n"
      << "An administrator passes every route, and so does a user with the role systemadmin; systemviewer "
         "passes\n"
      << "every GET. Any other user passes when the rights text grants the route's letter on its entity (GET "
         "V,\n"
      << "POST A, PUT E, DELETE D; the label in brackets is the rights editor's), or when one of the user's "
         "roles\n"
      << "covers the route's module: \"accounting\" stands for accountingviewer (GET only) and "
         "accountingadmin,\n"
      << "\"payroll\" for payrollviewer and payrolladmin; \"(admin)\": the admin role only. An entity in "
         "italics is\n"
      << "not in the rights editor: only administrators and the roles pass it. Some handlers ask a further "
         "letter\n"
      << "themselves; their lines say so.\n";
    for (const auto& area : t.areas) {
        o << "\n## " << area.title << "\n\n"
          << "| Method | Path | Entity | Right | Roles | What it does |\n"
          << "|---|---|---|---|---|---|\n";
        // The lookup by operator[] would insert a null pointer for an unknown name; the first
        // check above has ruled that out.
        for (const auto& name : area.slots)
            for (const auto& r : by_name[name]->routes) {
                // These defaults are the finished row of a route that asks no right; for the
                // others all three are replaced.
                std::string entity = "—", right = "none", roles = "—";
                if (!tolva::api::AsksNoRight(r.pattern)) {
                    const std::string e = tolva::access::EntityOfPath(r.pattern);
                    // A label equal to the entity is not printed twice; a different one follows in
                    // brackets. An entity absent from the access map goes in italics.
                    if (e.empty())
                        entity = "*(none)*";
                    else if (auto it = labels.find(e); it != labels.end())
                        entity = it->second == e ? e : e + " (" + it->second + ")";
                    else
                        entity = "*" + e + "*";
                    right = std::string(tolva::api::RequestMethodToAction(r.method));
                    if (right.empty()) right = "—";
                    roles = Roles(r.pattern);
                }
                o << "| " << r.method << " | `" << Cell(r.pattern) << "` | " << Cell(entity) << " | " << right
                  << " | " << roles << " | " << Cell(t.lines.at(Key(r))) << " |\n";
            }
    }
    md = o.str();
    return true;
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 for a bad table, a stale file under --check or an output that
// cannot be opened, 0 otherwise.
int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--list") {
        // Needs no text table, so it works while the table is out of step, and prints slots and
        // keys in the table's own syntax.
        for (const auto& s : Registered()) {
            std::printf("[%s]\n", s.name.c_str());
            for (const auto& r : s.routes) std::printf("%s\n", Key(r).c_str());
        }
        return 0;
    }
    const bool check = argc == 4 && std::string(argv[1]) == "--check";
    if (argc != 3 && !check) {
        std::fprintf(stderr, "usage: tolva-routedoc TABLE OUT | --check TABLE FILE | --list\n");
        return 2;
    }
    // The --check flag shifts both paths by one argument.
    const std::string table_path = argv[check ? 2 : 1], out_path = argv[check ? 3 : 2];
    Table table;
    if (!ReadTable(table_path, table)) return 1;
    std::string md;
    // The output is opened only after this succeeds, so a faulty table leaves the existing file as
    // it was.
    if (!Write(Registered(), table, md)) return 1;
    if (check) {
        std::ifstream in(out_path, std::ios::binary);
        // A missing file reads as empty text and therefore counts as different. The comparison is
        // byte for byte, so changed line endings fail too.
        std::string have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (have == md) return 0;
        std::fprintf(stderr,
                     "tolva-routedoc: %s is not what the route table gives; run "
                     "`cmake --build build --target routedoc` and commit it\n",
                     out_path.c_str());
        return 1;
    }
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << md;
    return out ? 0 : 1;
}
