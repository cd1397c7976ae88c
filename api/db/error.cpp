#include "api/db/error.h"

#include <ostream>

namespace tolva::db {

std::string_view kind_name(Error::Kind k) {
    switch (k) {
        case Error::Kind::Refusal:
            return "refusal";
        case Error::Kind::NotFound:
            return "not found";
        case Error::Kind::Busy:
            return "busy";
        case Error::Kind::StorageFault:
            return "storage fault";
    }
    return "error";
}

std::ostream& operator<<(std::ostream& os, const Error& e) {
    return os << kind_name(e.kind) << ": " << e.text;
}

}  // namespace tolva::db
