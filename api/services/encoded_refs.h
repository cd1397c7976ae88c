// The records that the entries of one answer name, each read and encoded
// once per answer and spliced into every entry that names it (the long
// lists of listing.h). Apart from listing.h, which brings the whole resource
// template: a file that only writes what entries name needs none of it.
// Include from a service's .cpp only (it brings orm.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "api/db/orm.h"
#include "api/helpers/json.h"
#include "api/services/ref_cache.h"

namespace tolva::services::crud {

// The JSON of the records that the entries of one answer name, each read
// and encoded once. A reference of 0 (or below) is written as an empty
// record, and so is one that names no live row or cannot be read; made
// `named`, a deleted record is written as FindNamed answers it.
template <db::StoredRecord T>
class EncodedRefs {
  public:
    EncodedRefs() = default;
    explicit EncodedRefs(bool named) : named_(named) {}

    // Writes the record `id` names. `fill` completes a record read for a
    // reference above 0 (found or not) before it is encoded: what it names
    // in turn, a label.
    template <class Fill>
    void write(json::Writer& out, db::Conn& c, int64_t id, Fill&& fill) {
        if (id < 0) id = 0;
        auto it = encoded_.find(id);
        if (it == encoded_.end()) {
            T rec{};
            if (id > 0) {
                if (auto found = named_ ? FindNamed<T>(c, id) : db::find<T>(c, id); found && *found)
                    rec = std::move(**found);
                fill(rec);
            }
            json::Writer w;
            json::write(w, rec);
            it = encoded_.emplace(id, Encoded{w.take(), w.error()}).first;
        }
        // A value JSON cannot express fails the answer, as it would in a record written in place.
        if (!it->second.error.empty()) out.fail(it->second.error);
        out.raw(it->second.text);
    }
    void write(json::Writer& out, db::Conn& c, int64_t id) {
        write(out, c, id, [](T&) {});
    }

  private:
    struct Encoded {
        std::string text, error;
    };
    bool named_ = false;
    std::unordered_map<int64_t, Encoded> encoded_;
};

}  // namespace tolva::services::crud
