// A stored record type seen through its description only: the synchronisation
// reads, translates, encodes and writes the records of every synchronised
// table through this, so that its code is compiled once and not per type.
// The entity registry gives each of its lines one (RecordTypeOf<T>).
#pragma once

#include "api/db/record.h"

namespace tolva::services {

struct RecordType {
    const db::RecordColumns& (*columns)() = nullptr;
    const db::RecordJson& (*json)() = nullptr;
    void* (*make)() = nullptr;  // a fresh, zero instance
    void (*destroy)(void*) = nullptr;
};

template <class T>
inline constexpr RecordType RecordTypeOf{&db::record_columns<T>, &db::record_json<T>, &db::make_record<T>,
                                         &db::destroy_record<T>};

}  // namespace tolva::services
