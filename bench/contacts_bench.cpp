// The contact picker against the size of the contacts table: one page of
// GET /contact (100 entries) must cost the same with a few hundred contacts
// and with 20,000, since the page is read along the picker's index and stops
// after 100 rows. For contrast it also times what does grow with the table:
// a filter that no contact matches (every row is tested), a deep page
// (the rows before it are stepped over) and the whole list without a page.
// It prints the median of each request for both sizes side by side (the
// requests alternate between the two companies), their ratio, and the query
// plan of the first page.
//
// Usage: bench_contacts_bench [large size, default 20000] [small size, default 200]
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/db/orm.h"
#include "api/helpers/clock.h"
#include "api/helpers/nlohmann_json.h"
#include "api/models/db.h"
#include "api/services/sales/contact_record.h"
#include "api/services/staff/staff_record.h"
#include "api/start.h"
#include "bench/support/bench_support.h"

namespace {

using tolva::bench::Clock;
using tolva::bench::Median;
using tolva::bench::RequestMs;
using tolva::db::Conn;
namespace services = tolva::services;

struct Company {
    std::shared_ptr<tolva::models::DB> handle;
    std::string token;
};

const char* const kFirst[] = {"Ana", "Mari", "Jose", "Liis", "Mark", "Rosa", "Juhan", "Elena"};
const char* const kLast[] = {"Tamm", "Santos", "Kask", "Reyes", "Saar", "Cruz", "Mets", "Garcia"};

// A company with `contacts` contacts (every fifth a vendor; companies,
// persons and both) and `employees` employees, and an administrator's token.
std::expected<Company, std::string> NewCompany(const std::string& base, const std::string& account,
                                               int contacts, int employees) {
    auto handle = tolva::bench::OpenCompany(base, account);
    if (!handle) return std::unexpected(handle.error());
    Company co;
    co.handle = *handle;
    auto filled = co.handle->Database->write([&](Conn& c) -> tolva::db::Status {
        for (int i = 0; i < contacts; ++i) {
            services::Contact k;
            const std::string first = kFirst[i % 8], last = kLast[(i / 8) % 8];
            if (i % 3 != 1) k.Name = "Trading " + std::to_string(i) + " Corp";
            if (i % 3 != 0) {
                k.FirstName = first;
                k.LastName = last;
            }
            k.Phone = "555 " + std::to_string(1000 + i);
            k.IsVendor = i % 5 == 0 ? 1 : 0;
            k.IsCustomer = 1 - k.IsVendor;
            services::AddLabel(k);
            if (auto r = tolva::db::insert(c, k); !r) return r;
        }
        for (int i = 0; i < employees; ++i) {
            services::Staff s;
            s.FirstName = kFirst[(i + 3) % 8];
            s.LastName = kLast[i % 8];
            s.EmployeeID = "E-" + std::to_string(i);
            if (auto r = tolva::db::insert(c, s); !r) return r;
        }
        return tolva::bench::AddAdmin(c);
    });
    if (!filled) return std::unexpected(filled.error().text);
    auto t = tolva::bench::AdminToken(account, 1);
    if (!t) return std::unexpected(t.error());
    co.token = *t;
    return co;
}

}  // namespace

int main(int argc, char** argv) {
    const int large = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    const int small = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;

    auto bench_base = tolva::bench::StartBase();
    if (!bench_base) {
        std::fprintf(stderr, "%s\n", bench_base.error().c_str());
        return 1;
    }
    const std::string& base = bench_base->base;
    tolva::api::Api api;
    auto port = api.start();
    if (!port) {
        std::fprintf(stderr, "API: %s\n", port.error().c_str());
        return 1;
    }

    struct Probe {
        const char* what;
        std::string path;  // %d: the page of the last contacts
        int runs;
    };
    auto probes = [](int contacts) {
        const int last = (contacts + 99) / 100;
        return std::vector<Probe>{
            {"first page", "/contact?page=1", 50},
            {"first page, q=a (most match)", "/contact?q=a&page=1", 50},
            {"second page", "/contact?page=2", 50},
            {"q=zz (none match)", "/contact?q=zz&page=1", 20},
            {"page of the last contacts", "/contact?page=" + std::to_string(last), 20},
            {"whole list, no page", "/contact", 5},
        };
    };

    // Both companies stay open; the requests alternate between them (the
    // open database is swapped before each), so that both sizes meet the
    // same load of the machine.
    const int sizes[2] = {small, large};
    Company co[2];
    std::string plan;
    for (int i = 0; i < 2; ++i) {
        auto made = NewCompany(base, "bench-" + std::to_string(sizes[i]), sizes[i], sizes[i] / 40);
        if (!made) {
            std::fprintf(stderr, "company: %s\n", made.error().c_str());
            return 1;
        }
        co[i] = std::move(*made);
    }
    plan = tolva::bench::QueryPlan(*co[1].handle->Database,
                                   "SELECT id FROM contacts WHERE \"deleted\" IS NULL "
                                   "ORDER BY is_vendor DESC, id LIMIT 100 OFFSET 0");
    const auto list = probes(large);
    std::vector<std::array<double, 2>> ms(list.size());
    std::vector<std::array<size_t, 2>> entries(list.size()), bytes(list.size());
    for (size_t p = 0; p < list.size(); ++p) {
        std::vector<double> took[2];
        for (int run = 0; run < list[p].runs + 2; ++run) {
            for (int i = 0; i < 2; ++i) {
                tolva::models::SetTolvaDB(co[i].handle);
                const std::string path = probes(sizes[i])[p].path;
                double t = RequestMs(*port, co[i].token, path, run == 0 ? &entries[p][i] : nullptr,
                                     run == 0 ? &bytes[p][i] : nullptr);
                if (run >= 2) took[i].push_back(t);  // two warm-up calls
            }
        }
        for (int i = 0; i < 2; ++i) ms[p][i] = Median(took[i]);
    }
    tolva::models::CloseTolvaDB();

    std::printf("contact picker GET /contact: median ms with %d and with %d contacts (%d and %d employees)\n",
                small, large, small / 40, large / 40);
    std::printf("%-32s %22s %22s %8s\n", "request", "small ms (n, KB)", "large ms (n, KB)", "ratio");
    for (size_t i = 0; i < list.size(); ++i) {
        const double s = ms[i][0], l = ms[i][1];
        std::printf("%-32s %8.2f (%5zu, %5zu) %8.2f (%5zu, %5zu) %8.2f%s\n", list[i].what, s, entries[i][0],
                    bytes[i][0] >> 10, l, entries[i][1], bytes[i][1] >> 10, s > 0 ? l / s : 0.0,
                    i < 3 ? "   one page: should stay near 1" : "   grows with the table");
    }
    std::printf("first-page plan: %s\n", plan.c_str());

    api.stop();
    tolva::bench::Finish(*bench_base);
    return 0;
}
