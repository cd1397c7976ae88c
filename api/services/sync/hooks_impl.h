// The hooks over a record's description, shared by the flat members, the
// trees and the documents with rows. Internal to the sync folder.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/sync/hooks.h"
#include "api/services/sync/records.h"
#include "api/services/sync/sync.h"

namespace tolva::services::syncrec {

// The rows of a document: their table, their key in the document's JSON and
// the column naming their document.
struct RowsOf {
    const Shape* row = nullptr;
    std::string_view key;
    int parent_col = -1;
    std::string select;  // the rows of one document, by id
    std::string remove;  // delete the rows of one document
    // A deleted journal entry's rows go up with their local references.
    bool untranslated_when_deleted = false;
};
// The rows of a document service; nullptr for any other.
const RowsOf* DocumentRowsOf(std::string_view service);

// The documents' rows (hooks_documents.cpp).
// Reads, translates and writes the rows of a document as they go up.
db::Status WriteRowsUp(db::Conn& c, Sync& sync, const RowsOf& rows, int64_t document, bool deleted,
                       bool& pending, json::Writer& w);
// Decodes the received rows of a document.
json::DecodeResult DecodeRows(const RowsOf& rows, const nlohmann::json& document, std::vector<Instance>& out);
// Translates received rows (a document's: they keep naming deleted records)
// and stores them as the document's only rows.
void TranslateRowsDown(Sync& sync, const RowsOf& rows, std::vector<Instance>& received, bool& missing);
db::Status DeleteRows(db::Conn& c, const RowsOf& rows, int64_t document);
// The stored rows of a document as received ones are (no id, no document).
db::Status ReadRows(db::Conn& c, const RowsOf& rows, int64_t document, std::vector<Instance>& out);
db::Status InsertRows(db::Conn& c, const RowsOf& rows, int64_t document, std::vector<Instance>& received);
// Whether the document's stored rows are the received ones, in order and
// column for column (both as ReadRows and TranslateRowsDown leave them):
// then they stay as they are. False for rows with a column that does not
// travel, which a received document resets.
db::Result<bool> RowsHeld(db::Conn& c, const RowsOf& rows, int64_t document,
                          const std::vector<Instance>& received);

// A received record, decoded (or, when `undecodable` says why not, only
// known by its source).
struct Received {
    Instance rec;
    std::vector<Instance> rows;
    const nlohmann::json* source = nullptr;
    std::string undecodable;
    // A record of a tree: the local row its record names as its parent
    // (deleted or not; 0 for none), kept beside the table as the row's own
    // (trees.h); -1 for any other record.
    int64_t own_parent = -1;
};

// hooks.cpp
void MapIds(const Shape& s, std::map<int64_t, int64_t>& m, bool localToServer, Sync& sync, bool tree);
db::Result<int64_t> CountPending(const Shape& s, Sync& sync);
db::Result<SyncExchange> ReadPending(const Shape& s, const RowsOf* rows, SyncInfo& info, Sync& sync);
db::Status AcknowledgeSent(const Shape& s, Sync& sync, const SyncExchange& ex);
// The same inside the caller's transaction (page 0's).
db::Status AcknowledgeSent(db::Conn& c, const Shape& s, const SyncExchange& ex);

// hooks_write.cpp
// Decodes a page: false (logged) when it is no list; a record of it that
// does not decode is kept with the reason, to be refused alone.
bool DecodePage(const Shape& s, const RowsOf* rows, const nlohmann::json& page, std::vector<Received>& out);
enum class Outcome { Written, Deferred };
// Stores one translated record (and its rows) as the hooks do.
db::Result<Outcome> StoreReceived(db::Conn& c, const Shape& s, const RowsOf* rows, Received& r,
                                  SyncExchange& exchange);
// Stores one record inside a savepoint of the page's transaction: a record
// that cannot be stored (it does not decode, or a statement fails) is refused
// alone, rolled back, logged and noted in the exchange; the page goes on.
// nullopt when refused.
std::optional<Outcome> StoreOrRefuse(db::Conn& c, const Shape& s, const RowsOf* rows, Received& r,
                                     SyncExchange& exchange);
// The server's edit time a received record came with (its mark), from its source.
int64_t ReceivedMark(const Received& r);
db::Result<PageOutcome> WritePage(const Shape& s, const RowsOf* rows, const nlohmann::json& page, Sync& sync,
                                  SyncExchange& exchange);

// hooks_trees.cpp
db::Result<PageOutcome> WriteTree(const Shape& s, const nlohmann::json& page, Sync& sync,
                                  SyncExchange& exchange);

}  // namespace tolva::services::syncrec
