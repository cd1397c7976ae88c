#include "api/services/sales/document_refs.h"

#include "api/services/crud.h"

namespace tolva::services {

db::Result<std::vector<JournalEntry>> EntriesNaming(db::Conn& c, std::string_view column, int64_t id) {
    auto entries = TRY(db::select<JournalEntry>(c, std::string(column) + " = ? ORDER BY id", id));
    for (auto& e : entries)
        e.Accounts = TRY(crud::LoadRows(c, &JournalEntryAccounts::JournalEntryID, e.ID, "sorting, id"));
    return entries;
}

}  // namespace tolva::services
