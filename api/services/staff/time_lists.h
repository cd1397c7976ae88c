// What the lists of day records share (time records, attendance records,
// absences): the period and the employee filters of the query, the page,
// and the marking of a row that repeats an earlier one. Include from their
// .cpp files only (it brings the resource template).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/helpers/text.h"
#include "api/services/crud.h"

namespace tolva::services::time_detail {

// The records of a period, `date_start` to `end_date` (this month up to
// today when absent), of the employee `employee_id`, of the employees of
// `department_id` and of `location_id` (each "0" for all).
struct DayFilter {
    std::string start, end;  // date-text form
    std::string cond;
    db::Values args;
};
db::Result<DayFilter> ReadDayFilter(const api::Request& req);

// The page asked for by `page`, from 1: its leading digits, at most
// kMaxPage; anything else gives the first.
inline constexpr int64_t kMaxPage = 100'000'000;
int64_t PageOf(const api::Request& req);

// The page of the filter's records in `order` ("date, id") with the number
// of pages, helpers::kPageSize records a page.
template <db::StoredRecord T>
db::Result<crud::Paged<std::vector<T>>> ReadPage(db::Conn& c, const api::Request& req, const DayFilter& f,
                                                 std::string_view order) {
    crud::Paged<std::vector<T>> out;
    out.total_pages = helpers::GetPagesCount(TRY(db::count<T>(c, f.cond, f.args)));
    db::Values args = f.args;
    args.insert(args.end(), {helpers::kPageSize, (PageOf(req) - 1) * helpers::kPageSize});
    out.rows = TRY(db::select<T>(c, f.cond + " ORDER BY " + std::string(order) + " LIMIT ? OFFSET ?", args));
    return out;
}

// Marks the rows of one list that repeat an earlier row: the same parts (an
// amount compared to six decimals).
class RepeatMarks {
  public:
    // 1 when an earlier row had these parts, else 0.
    template <class... Parts>
    int64_t mark(const Parts&... parts) {
        std::string key;
        (add(key, parts), ...);
        return seen_.insert(std::move(key)).second ? 0 : 1;
    }

  private:
    static void add(std::string& key, int64_t v);
    static void add(std::string& key, double v);
    static void add(std::string& key, std::string_view v);

    std::unordered_set<std::string> seen_;
};

}  // namespace tolva::services::time_detail
