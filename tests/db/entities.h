// Small entities that exercise the record layer, and a temporary database.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/db/database.h"
#include "api/db/orm.h"
#include "api/helpers/nlohmann_json.h"

namespace dbtest {

using namespace tolva::db;

// A synchronised entity with the default sync order, a reference and an omitempty field.
struct Currency {
    int64_t ID = 0;
    std::string Code;
    std::string Symbol;
    double Rate = 0;
    int64_t AccountID = 0;
    bool Default = false;
    std::optional<std::string> Note;
    SyncFields Sync;
};

// A document row: no synchronisation fields.
struct InvoiceRow {
    int64_t ID = 0;
    int64_t InvoiceID = 0;
    int ItemID = 0;
    double Quantity = 0;
    double Price = 0;
};

// A document with its rows as a JSON-only member and its own sync order.
struct Invoice {
    int64_t ID = 0;
    std::string Number;
    std::string Date;
    double Total = 0;
    std::vector<InvoiceRow> Rows;
    SyncFields Sync;
};

// Column-only and JSON-only fields, a kept field, and no UUID (as Stocktaking).
struct Staff {
    int64_t ID = 0;
    std::string Name;
    std::string PinHash;    // column only
    std::string Label;      // JSON only
    int64_t CreatedBy = 0;  // kept on update
    nlohmann::json Extra;   // JSON only, any value
    SyncFields Sync;
};

}  // namespace dbtest

template <>
struct tolva::db::Table<dbtest::Currency> {
    using T = dbtest::Currency;
    static constexpr std::string_view name = "currencies";
    static constexpr auto fields =
        std::tuple{field("id", &T::ID, "integer primary key autoincrement"),
                   field("code", &T::Code, "varchar(3)"),
                   field("symbol", &T::Symbol, "varchar(10)").omitempty(),
                   field("rate", &T::Rate, "real"),
                   field("acc_id", &T::AccountID, "integer").col("account_id").ref("Accounts"),
                   field("default", &T::Default),
                   field("note", &T::Note, "text"),
                   sync_fields(&T::Sync)};
};

template <>
struct tolva::db::Table<dbtest::InvoiceRow> {
    using T = dbtest::InvoiceRow;
    static constexpr std::string_view name = "invoice_rows";
    static constexpr auto fields = std::tuple{
        field("id", &T::ID, "integer primary key autoincrement"),
        field("invoice_id", &T::InvoiceID, "integer"), field("item_id", &T::ItemID, "integer").ref("Item"),
        field("quantity", &T::Quantity, "real"), field("price", &T::Price, "real")};
};

template <>
struct tolva::db::Table<dbtest::Invoice> {
    using T = dbtest::Invoice;
    static constexpr std::string_view name = "invoices";
    static constexpr auto fields =
        std::tuple{field("id", &T::ID, "integer primary key autoincrement"),
                   field("number", &T::Number, "varchar(20)"),
                   field("date", &T::Date, "varchar(10)"),
                   field("total", &T::Total, "real"),
                   field("rows", &T::Rows).json_only(),
                   sync_fields(&T::Sync, {SyncField::Added, SyncField::UUID, SyncField::Edited,
                                          SyncField::ServerID, SyncField::LocalID, SyncField::SyncTime,
                                          SyncField::Deleted, SyncField::IsDeleted})};
    static constexpr std::array indexes = {index_on("idx_invoice_number", "number, deleted").unique()};
};

template <>
struct tolva::db::Table<dbtest::Staff> {
    using T = dbtest::Staff;
    static constexpr std::string_view name = "is";  // a keyword as table name
    static constexpr auto fields = std::tuple{
        field("id", &T::ID, "integer primary key autoincrement"),
        field("name", &T::Name, "varchar(40)"),
        field("pin_hash", &T::PinHash, "text").column_only(),
        field("label", &T::Label).json_only(),
        field("created_by", &T::CreatedBy, "integer").keep_on_update(),
        field("extra", &T::Extra).json_only().omitempty(),
        sync_fields(&T::Sync, {SyncField::Added, SyncField::Edited, SyncField::ServerID, SyncField::LocalID,
                               SyncField::SyncTime, SyncField::IsDeleted, SyncField::Deleted})};
    // A partial unique index: names are unique among live rows only.
    static constexpr std::array indexes = {
        index_on("idx_staff_name", "name").unique().where("deleted IS NULL")};
};

namespace dbtest {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        static std::atomic<int> seq{0};
        path_ = std::filesystem::temp_directory_path() /
                ("tolva-db-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline constexpr std::string_view kKey = "test-key-7f3a";

class DbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto d = Database::open(dir.file("company.db"), kKey);
        ASSERT_TRUE(d) << d.error();
        db = *d;
    }
    void TearDown() override {
        if (db) db->close();
    }
    // Runs fn in a write transaction and fails the test on error.
    template <class F>
    auto w(F&& fn) {
        auto r = db->write(std::forward<F>(fn));
        EXPECT_TRUE(r) << r.error();
        return r;
    }
    template <StoredRecord T>
    void migrate_all() {
        auto r = db->write([](Conn& c) { return migrate<T>(c); });
        ASSERT_TRUE(r) << r.error();
    }

    TempDir dir;
    std::shared_ptr<Database> db;
};

}  // namespace dbtest
