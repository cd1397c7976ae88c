// A stored record type seen through its description only: the synchronisation
// reads, translates, encodes and writes the records of every synchronised
// table through this, so that its code is compiled once and not per type.
// The entity registry gives each of its lines one (RecordTypeOf<T>).
#pragma once

#include <span>

#include "api/db/record.h"

namespace tolva::services {

struct RecordType {
    const db::RecordColumns& (*columns)() = nullptr;
    const db::RecordJson& (*json)() = nullptr;
    void* (*make)() = nullptr;  // a fresh, zero instance
    void (*destroy)(void*) = nullptr;
    std::span<const db::Index> (*indexes)() = nullptr;  // the extra indexes of its table
};

template <class T>
std::span<const db::Index> RecordIndexes() {
    if constexpr (requires { db::Table<T>::indexes; })
        return std::span<const db::Index>(db::Table<T>::indexes);
    else
        return {};
}

template <class T>
inline constexpr RecordType RecordTypeOf{&db::record_columns<T>, &db::record_json<T>, &db::make_record<T>,
                                         &db::destroy_record<T>, &RecordIndexes<T>};

}  // namespace tolva::services
