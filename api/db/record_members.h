// The special members of a large record (one that holds whole records of
// other tables), declared in its struct and defined once, as defaulted, in
// the file that builds the record: copying, moving and destroying it is
// kilobytes of code, which every file that uses the record would otherwise
// compile and optimise again. They do what the implicit ones would.
//
//   struct Staff { ...; TOLVA_RECORD_MEMBERS(Staff); };
//   namespace tolva::services { TOLVA_RECORD_MEMBERS_BUILD(Staff); }  // records.cpp
#pragma once

#define TOLVA_RECORD_MEMBERS(T) \
    T();                        \
    T(const T&);                \
    T(T&&) noexcept;            \
    T& operator=(const T&);     \
    T& operator=(T&&) noexcept; \
    ~T()

#define TOLVA_RECORD_MEMBERS_BUILD(T)        \
    T::T() = default;                        \
    T::T(const T&) = default;                \
    T::T(T&&) noexcept = default;            \
    T& T::operator=(const T&) = default;     \
    T& T::operator=(T&&) noexcept = default; \
    T::~T() = default
