// Reading a run's time records for its computation: each record once, with
// its employee, and for an answer what its JSON is written from, as it is
// read.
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
    return {.payroll = t.PayrollID, .date = t.Date, .json = {}};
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
    std::vector<payroll::TimeEntry> entries = TakeEntryRoom();
    const size_t room = static_cast<size_t>(TRY(db::query_one<int64_t>(
                                                    c, "SELECT count(*) FROM time_activities WHERE payroll_id = ?",
                                                    run.ID))
                                                .value_or(0)) +
                        on_leave.size();
    records.reserve(room);
    entries.reserve(room);
    helpers::FaultIn(records.data(), records.capacity() * sizeof(Slim));
    helpers::FaultIn(entries.data(), entries.capacity() * sizeof(payroll::TimeEntry));
    std::string texts = encode ? TakeRecordText() : std::string();
    std::unordered_map<int64_t, std::string>& rates = out.rates;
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
        records.push_back(SlimOf(t));
        entries.push_back(TimeEntryInput(t));  // no employee yet: Gather gives it its own
        if (!encode) return {};
        SharedJson shared;
        if (auto it = rates.find(t.OverTimeRateID); it != rates.end()) shared.rate = &it->second;
        if (t.CustomerID != 0) shared.customer = TRY(customer_json(t.CustomerID));
        records.back().json = AppendActivityText(texts, t, shared);
        // The first record tells about how long the whole text will be: room
        // for that and a margin (later records may be longer), present at once
        // as far as the estimate goes; the margin is touched only if used.
        if (records.size() == 1) {
            const size_t estimate = texts.size() * records.capacity();
            texts.reserve(estimate + 64 * records.capacity());
            helpers::FaultIn(texts.data() + texts.size(), estimate - texts.size());
        }
        return {};
    }));
    // An employee's records mostly follow one another: each run of them
    // adds its employee once, not once per record.
    std::vector<int64_t> ids(on_leave);
    for (const auto& e : entries)
        if (ids.size() == on_leave.size() || ids.back() != e.StaffID) ids.push_back(e.StaffID);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Each employee read straight into its place: a list of hundreds of
    // these large records first, moved into the map after, would be twice
    // the memory, fresh pages at the first read of a process.
    if (!ids.empty()) {
        auto st = TRY(db::detail::cached_select<Staff>(c, "id IN (" + IdList(ids) + ")", true, false));
        for (;;) {
            if (!TRY(st->step())) break;
            Staff s;
            db::detail::read_row(*st, s);
            out.staff.emplace(s.ID, std::move(s));
        }
    }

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
            for (size_t k = 0; k < records.size(); ++k) ranks[k] = rank_of.at(entries[k].StaffID);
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
            payroll::TimeEntry hold_entry = std::move(entries[k]);
            size_t at = k;
            while (order[at] != k) {
                records[at] = std::move(records[order[at]]);
                entries[at] = std::move(entries[order[at]]);
                placed[at] = true;
                at = order[at];
            }
            records[at] = std::move(hold);
            entries[at] = std::move(hold_entry);
            placed[at] = true;
        }
    }
    for (int64_t id : on_leave) {
        TimeActivity leave;
        leave.StaffID = id;
        leave.PayrollID = run.ID;
        records.push_back(SlimOf(leave));
        entries.push_back(TimeEntryInput(leave));
        const SharedJson none;
        if (encode) records.back().json = AppendActivityText(texts, leave, none);
    }
    out.records = std::move(records);
    out.entries = std::move(entries);
    out.texts = std::move(texts);
    return out;
}

}  // namespace tolva::services::run_detail
