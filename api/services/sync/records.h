// The records of a synchronised table as the hooks handle them: instances
// made and read through the record's description, their id, synchronisation
// fields and references reached by column. Internal to the sync folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/sqlite.h"
#include "api/services/sync/record_type.h"

namespace tolva::services {

struct Sync;

namespace syncrec {

// One record type's layout and the statements the hooks run on its table.
struct Shape {
    std::string_view type, table;
    const RecordType* record = nullptr;
    const db::RecordColumns* columns = nullptr;
    // The JSON a record goes up in and is compared by: the API's keys and the
    // columns marked synced (which the API never shows).
    std::shared_ptr<db::RecordJson> json;
    // The JSON keys a received record is decoded by: its columns and its
    // deletion flag (what is not a column, a document's rows or a value shown
    // beside a reference, is never stored from it).
    std::shared_ptr<db::RecordJson> received_json;
    int id_col = -1;
    void* (*sync_at)(void*) = nullptr;  // the SyncFields of a record; nullptr for rows
    bool has_uuid = false, has_deleted = false;
    // A document (it has a status): it and its rows keep naming a record
    // deleted since, a draft's confirmation being refused by name.
    bool document = false;
    // A received deletion leaves the row soft-deleted (acknowledged), so
    // that a document can still name it: any record but a document, a
    // document's rows or one with a unique key of ours.
    bool keeps_deleted = false;
    struct Ref {
        int col;
        std::string_view service;
        bool may_be_empty = false;  // a user may leave it empty
    };
    std::vector<Ref> refs;  // in declaration order
    std::string quoted;     // the quoted table name
    std::string select;     // SELECT <every column> FROM <table>
    std::string insert_with_id, insert_new;
    // A received record is written over a row without its uuid, added and
    // edited: the row keeps its identity, creation and local edit time.
    std::shared_ptr<db::RecordColumns> received;
    std::string update_received;
    // The same update in two statements bound alike (bind_update), each
    // writing only what differs: what the record says (every column but the
    // server id and the mark), then those two. The echo of a row that went up
    // says what the row holds: rewriting it would rewrite every index of the
    // row for nothing.
    std::string update_received_content, update_received_marks;
    // Every unique key of the table besides id and uuid (its unique indexes):
    // a received record that no UUID or server id matches is matched by
    // these, so that it is not inserted beside the row that holds its key.
    struct Key {
        std::vector<std::string_view> json;  // the JSON keys of its columns
        std::string select;                  // the id of the row holding it (one ? per column)
    };
    std::vector<Key> keys;

    int column(std::string_view name) const;
};

// The shape of a registry type with a record; nullptr when there is none.
const Shape* ShapeOf(std::string_view type);

using Instance = std::unique_ptr<void, void (*)(void*)>;
Instance Make(const Shape& s);

// An integer column's value; nullopt when the column is not an integer.
std::optional<int64_t> IntAt(const Shape& s, const void* rec, int col);
void SetIntAt(const Shape& s, void* rec, int col, int64_t v);
inline int64_t IdOf(const Shape& s, const void* rec) {
    return IntAt(s, rec, s.id_col).value_or(0);
}
inline void SetId(const Shape& s, void* rec, int64_t id) {
    SetIntAt(s, rec, s.id_col, id);
}
inline db::SyncFields* SyncOf(const Shape& s, void* rec) {
    return s.sync_at ? static_cast<db::SyncFields*>(s.sync_at(rec)) : nullptr;
}

// What translating a record found.
struct Converted {
    bool pending = false;       // local to server: a reference's row has no server id yet (the record waits)
    bool pending_self = false;  // ... and it was one to a row of the record's own service
    bool missing = false;       // server to local: a reference had no local row (stored as 0)
    // ... and the service deleted that row, so it never comes: a link a user
    // may leave empty, or a document's, is then stored empty instead (not
    // missing); any other is missing for good, named here.
    std::string gone;
    // Server to local, a record of a tree: the local row its link to its
    // parent names as the record says it, deleted or not (where the stored
    // link may lead elsewhere: the nearest live ancestor); 0 for none or a
    // row the service deleted that this machine never held.
    int64_t named_parent = 0;
};
// Translates the references of one record (or one row of a document:
// `of_document`) in place; see Sync::ConvertDependencies. Coming down,
// `page` is the connection of the page's write transaction: a row found
// live earlier in the run is looked at again there, once per page, so that
// a deletion made here between two pages counts.
Converted ConvertDependencies(Sync& sync, const Shape& s, void* rec, bool localToServer,
                              bool of_document = false, db::Conn* page = nullptr);
// The local row that server id `server_id` of the service names (deleted or
// not), looked up through the page's connection; nullopt when none.
std::optional<int64_t> LocalRowOf(Sync& sync, db::Conn& page, std::string_view service, int64_t server_id);
// The run stored a received deletion of the record: what its translation
// found before (live) is read again at the next reference to it.
void ForgetReceivedDeletion(Sync& sync, std::string_view service, int64_t server_id);

// One statement of the exchange's fixed texts, prepared once per connection
// and reused: a run repeats the same few statements for every row it sends
// or stores, and preparing an update of a table with triggers costs more than
// running it.
template <class... A>
db::Status Run(db::Conn& c, std::string_view sql, const A&... args) {
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = db::bind_all(**st, 1, args...); !b) return b;
    return (*st)->exec();
}
// The same for a query of one integer (absent when it finds no row).
template <class... A>
db::Result<std::optional<int64_t>> RunOne(db::Conn& c, std::string_view sql, const A&... args) {
    auto st = c.cached(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = db::bind_all(**st, 1, args...); !b) return std::unexpected(b.error());
    auto row = (*st)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<int64_t>();
    return std::optional<int64_t>((*st)->int64(0));
}

// Reads one row (soft-deleted included) by id into `rec`; false when none.
db::Result<bool> ReadRow(db::Conn& c, const Shape& s, int64_t id, void* rec);

// The row-store messages of a service (some services word their own).
struct StoreTexts {
    std::string_view create = "Sync store fails: %s", update = "Sync store fails: %s",
                     remove = "Sync store fails: %s", commit = "Time store fails: %s";
};
StoreTexts TextsOf(std::string_view service);

// Gives the table the mark (closing a clean page): the newest live row takes it.
db::Status SetMarks(db::Conn& c, const Shape& s, int64_t mark);
// Holds the table's largest mark below `edited`, the server's edit time of a
// record that was not stored as received, so that the next exchange asks for
// it again.
db::Status HoldMarksBelow(db::Conn& c, const Shape& s, int64_t edited);

}  // namespace syncrec
}  // namespace tolva::services
