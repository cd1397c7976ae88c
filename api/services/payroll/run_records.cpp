// Reading a run's time records for its computation: each record once, with
// its employee, and for an answer its JSON written as it is read.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "api/helpers/allocator.h"
#include "api/db/orm.h"
#include "api/db/try.h"
#include "api/helpers/json.h"
#include "api/services/payroll/payroll_inputs.h"
#include "api/services/payroll/run_queries.h"
#include "api/services/payroll/run_sources.h"
#include "api/services/staff/time_internal.h"

namespace tolva::services::run_detail {

Slim SlimOf(const TimeActivity& t) {
    return {.id = t.ID, .payroll = t.PayrollID, .date = t.Date, .entry = TimeEntryInput(t), .json = {}};
}

ActivityText AppendActivity(json::Writer& w, const TimeActivity& t) {
    ActivityText at;
    at.begin = w.str().size();
    db::write_with(w, t, [&](std::string_view key, json::Writer& out) {
        if (key == "compensation") {
            out.key(key);
            at.pay = out.str().size();
            out.raw({});
            return true;
        }
        return key == "staff" || (key == "customer" && t.CustomerID == 0);
    });
    at.end = w.str().size();
    return at;
}

db::Result<RunRecords> ReadRunRecords(db::Conn& c, const Payroll& run, bool by_name, bool encode) {
    RunRecords out;
    const auto on_leave =
        TRY(db::query<int64_t>(c,
                               "SELECT staff_id FROM absences WHERE " TOLVA_LIVE_ROW
                               " AND payroll_id = ? AND type = 'A' AND "
                               "coalesce(leave, '') <> '' GROUP BY staff_id ORDER BY staff_id",
                               run.ID));
    // Room for the run's rows, deleted ones included: counted on the index
    // alone, without reading the rows.
    std::vector<Slim> records = TakeRecordRoom();
    records.reserve(
        static_cast<size_t>(TRY(db::query_one<int64_t>(
                                    c, "SELECT count(*) FROM time_activities WHERE payroll_id = ?", run.ID))
                                .value_or(0)) +
        on_leave.size());
    helpers::FaultIn(records.data(), records.capacity() * sizeof(Slim));
    std::string texts = encode ? TakeRecordText() : std::string();
    std::unordered_map<int64_t, std::string> rates;
    // Each customer's JSON, written once (a record naming no stored
    // customer gets an empty one).
    std::unordered_map<int64_t, std::string> customers;
    auto customer_json = [&](int64_t id) -> db::Result<std::string_view> {
        auto it = customers.find(id);
        if (it == customers.end()) {
            Contact contact;
            if (id > 0) contact = TRY(db::find<Contact>(c, id)).value_or(Contact{});
            json::Writer w;
            json::write(w, contact);
            it = customers.emplace(id, w.take()).first;
        }
        return std::string_view(it->second);
    };
    if (encode) rates = TRY(time_detail::EncodedPayRates(c));
    TRY(EachRunRecord(c, run.ID, [&](const TimeActivity& t) -> db::Status {
        records.push_back(SlimOf(t));  // its employee comes below
        if (!encode) return {};
        SharedJson shared;
        if (auto it = rates.find(t.OverTimeRateID); it != rates.end()) shared.rate = it->second;
        if (t.CustomerID != 0) shared.customer = TRY(customer_json(t.CustomerID));
        records.back().json = AppendActivityText(texts, t, shared);
        // The first record tells about how long the whole text will be.
        if (records.size() == 1) {
            texts.reserve((texts.size() + 64) * records.capacity());
            helpers::FaultIn(texts.data() + texts.size(), texts.capacity() - texts.size());
        }
        return {};
    }));
    std::vector<int64_t> ids(on_leave);
    for (const auto& t : records) ids.push_back(t.entry.StaffID);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (!ids.empty())
        for (auto& s : TRY(db::select_including_deleted<Staff>(c, "id IN (" + IdList(ids) + ")")))
            out.staff.emplace(s.ID, std::move(s));

    // By date; for a read by the employee's name first, and by date among
    // the records of one name (one stable sort on both keys). The names are
    // ranked once, equal names alike, and the records moved once into their
    // order.
    std::unordered_map<int64_t, uint32_t> rank_of;
    if (by_name) {
        static const Staff none;
        std::vector<std::pair<int64_t, const Staff*>> named;
        named.reserve(ids.size());
        for (int64_t id : ids) {
            auto it = out.staff.find(id);
            named.emplace_back(id, it == out.staff.end() ? &none : &it->second);
        }
        auto name_less = [](const Staff* x, const Staff* y) {
            if (x->FirstName != y->FirstName) return x->FirstName < y->FirstName;
            return x->LastName < y->LastName;
        };
        std::sort(named.begin(), named.end(),
                  [&](const auto& a, const auto& b) { return name_less(a.second, b.second); });
        uint32_t rank = 0;
        for (size_t k = 0; k < named.size(); ++k) {
            if (k > 0 && name_less(named[k - 1].second, named[k].second)) ++rank;
            rank_of.emplace(named[k].first, rank);
        }
    }
    {
        std::vector<uint32_t> ranks(records.size(), 0);
        if (by_name)
            for (size_t k = 0; k < records.size(); ++k) ranks[k] = rank_of.at(records[k].entry.StaffID);
        std::vector<uint32_t> order(records.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
            return records[a].date < records[b].date;
        });
        // Moved along the cycles of the order, in place: a second vector of
        // thousands of records would be fresh pages at every read.
        std::vector<bool> placed(records.size(), false);
        for (size_t k = 0; k < records.size(); ++k) {
            if (placed[k] || order[k] == k) continue;
            Slim hold = std::move(records[k]);
            size_t at = k;
            while (order[at] != k) {
                records[at] = std::move(records[order[at]]);
                placed[at] = true;
                at = order[at];
            }
            records[at] = std::move(hold);
            placed[at] = true;
        }
    }
    for (int64_t id : on_leave) {
        TimeActivity leave;
        leave.StaffID = id;
        leave.PayrollID = run.ID;
        records.push_back(SlimOf(leave));
        const SharedJson none;
        if (encode) records.back().json = AppendActivityText(texts, leave, none);
    }
    // A record whose employee is not there computes with an empty one.
    const payroll::Employee nobody = EmployeeInput(Staff{});
    for (auto& r : records)
        if (auto it = out.staff.find(r.entry.StaffID); it != out.staff.end())
            r.entry.Staff = EmployeeInput(it->second);
        else
            r.entry.Staff = nobody;
    out.records = std::move(records);
    out.texts = std::move(texts);
    return out;
}

}  // namespace tolva::services::run_detail
