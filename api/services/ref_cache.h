// The records a request's answer names, each read once per request: a
// document's rows name the same item, tax and account again and again.
// Keep one cache (or a struct of them) on the stack of the request; it holds
// no state beyond it. Include from a service's .cpp only (it brings orm.h).
//
//   RefCache<Tax> taxes;
//   for (auto& row : doc.Rows)
//       if (row.TaxID > 0) row.TaxRec = taxes.get(c, row.TaxID);
//
// What the books hold stays named when its record is deleted (here, or by a
// deletion received from another machine): `named` and FindNamed answer the
// row the deletion left, marked by its own members, `deleted` (the deletion's
// time) and `is_deleted` 1. A live record answers exactly as before.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "api/db/orm.h"
#include "api/db/try.h"

namespace tolva::services {

// The live record `id` names, else the soft-deleted row that holds it, marked
// deleted; nothing when no row holds it (an id of 0, a row gone for good).
template <db::StoredRecord T>
db::Result<std::optional<T>> FindNamed(db::Conn& c, int64_t id) {
    auto live = TRY(db::find<T>(c, id));
    if (live || id <= 0) return live;
    auto kept = TRY(db::select_including_deleted<T>(c, "id = ?", id));
    if (kept.empty()) return std::optional<T>();
    T rec = std::move(kept.front());
    if constexpr (requires { rec.Sync.IsDeleted; }) rec.Sync.IsDeleted = 1;
    return std::optional<T>(std::move(rec));
}

template <db::StoredRecord T>
class RefCache {
  public:
    // The live record `id` names; an empty record when none is found or the
    // read fails (a reference that cannot be read shows empty, it does not
    // refuse the answer).
    const T& get(db::Conn& c, int64_t id) {
        auto it = map_.find(id);
        if (it == map_.end()) {
            auto found = db::find<T>(c, id);
            it = map_.emplace(id, found && *found ? std::move(**found) : T{}).first;
        }
        return it->second;
    }

    // The same, a deleted record named and marked (FindNamed): for the
    // answers that show what a document or report holds.
    const T& named(db::Conn& c, int64_t id) {
        auto it = named_.find(id);
        if (it == named_.end()) {
            auto found = FindNamed<T>(c, id);
            it = named_.emplace(id, found && *found ? std::move(**found) : T{}).first;
        }
        return it->second;
    }

    // The same for an answer that a failing read must refuse: the read's
    // error passes; a record that is not there (or an id of 0) is empty.
    db::Result<T> read(db::Conn& c, int64_t id) {
        auto it = map_.find(id);
        if (it == map_.end()) {
            auto found = id > 0 ? TRY(db::find<T>(c, id)) : std::nullopt;
            it = map_.emplace(id, found ? std::move(*found) : T{}).first;
        }
        return it->second;
    }

  private:
    std::unordered_map<int64_t, T> map_;
    std::unordered_map<int64_t, T> named_;
};

}  // namespace tolva::services
