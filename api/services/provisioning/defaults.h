// Default data of a new company, written by the account addition when the
// database is new and the synchronisation service holds nothing for it.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "api/db/database.h"

namespace tolva::services {

// Inserts the one company row with only name and country set.
db::Status SetCompanyDataFromCertificate(db::Database& database, const std::string& name,
                                         const std::string& country);

using DefaultWriterFn = db::Status (*)(db::Database&, const std::string& country,
                                       const std::string& business_type);

struct DefaultWriter {
    std::string_view name;
    std::string_view failure_log;     // format of the error line, one %s
    DefaultWriterFn write = nullptr;  // null until the writer exists
};

// The writers that follow the company row, in their fixed order. Each failure
// is logged and the next one runs.
std::span<const DefaultWriter> DefaultDataWriters();

}  // namespace tolva::services
