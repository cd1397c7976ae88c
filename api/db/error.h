// The error of a failed operation: its kind and its text.
//
//   refusal        a rule of the system said no ("Name is required", a
//                  decoding error, a unique index); the text is answered
//   not found      the row asked for is not there; the text is answered
//   busy           another writer held the database past the busy timeout;
//                  the text is answered, and trying again later may succeed
//   storage fault  the store failed (a statement that cannot be prepared or
//                  run, opening the file, I/O, corruption, a read-only file);
//                  the text is the cause for the log and is never answered
//
// A text alone makes a refusal, so `std::unexpected(std::string(...))` and
// `crud::Fail("...")` keep their meaning; the record layer makes the other
// kinds. Code decides on the kind and never on the text: an Error has no
// conversion to a string and no comparison, so a text cannot be compared or
// pasted into another by accident.
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace tolva::db {

struct Error {
    enum class Kind { Refusal, NotFound, Busy, StorageFault };

    Kind kind = Kind::Refusal;
    std::string text;

    Error() = default;
    Error(Kind k, std::string t) : kind(k), text(std::move(t)) {}
    // A refusal with that text.
    Error(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
    Error(std::string_view t) : text(t) {}        // NOLINT(google-explicit-constructor)
    Error(const char* t) : text(t ? t : "") {}    // NOLINT(google-explicit-constructor)

    static Error not_found(std::string t) { return Error(Kind::NotFound, std::move(t)); }
    static Error busy(std::string t) { return Error(Kind::Busy, std::move(t)); }
    static Error storage_fault(std::string t) { return Error(Kind::StorageFault, std::move(t)); }

    bool is(Kind k) const { return kind == k; }
};

// Whether the same work may succeed when tried again unchanged: a busy
// database or a failing store may; a refusal or a missing row will not.
inline bool retryable(const Error& e) {
    return e.kind == Error::Kind::Busy || e.kind == Error::Kind::StorageFault;
}

// The text, for the log and test messages.
std::ostream& operator<<(std::ostream& os, const Error& e);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace tolva::db
