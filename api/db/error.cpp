/*
 * Streams only an error's text; its kind is left out.
 */
#include "api/db/error.h"

#include <ostream>

namespace tolva::db {

std::ostream& operator<<(std::ostream& os, const Error& e) {
    return os << e.text;
}

}  // namespace tolva::db
