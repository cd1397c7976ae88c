// JSON form of records: key order, omitted and hidden fields, lenient decoding.
#include "tests/db/entities.h"

namespace dbtest {
namespace {

using tolva::json::decode;
using tolva::json::encode;

// Builds the Currency that several tests start from, returned by value so that each can change its
// own copy. Symbol, Note, Sync.Deleted and Sync.ServerID stay at their defaults, and the expected
// texts depend on that: setting one here changes what the encoder writes.
Currency sample_currency() {
    Currency c;
    c.ID = 1;
    c.Code = "EUR";
    c.Rate = 1.5;
    c.AccountID = 3;
    c.Default = true;
    c.Sync.UUID = "u1";
    c.Sync.Added = 10;
    c.Sync.Edited = 11;
    return c;
}

TEST(RecordJson, KeysInDeclarationOrderWithSyncBlock) {
    Currency c = sample_currency();
    // The whole text is compared, so key order counts. An unset Symbol drops its key, while an
    // unset Note is written as null. The sync members sit in the same object as the record's own
    // keys, not in a nested one.
    EXPECT_EQ(
        *encode(c),
        R"({"id":1,"code":"EUR","rate":1.5,"acc_id":3,"default":true,"note":null,"UUID":"u1","Added":10,)"
        R"("Edited":11,"ServerID":0,"SyncTime":0,"Deleted":null,"local_id":0,"is_deleted":0})");
    c.Symbol = "€";
    c.Note = "n";
    c.Sync.Deleted = "2024-03-09T08:05:00Z";
    auto text = *encode(c);
    // The searched text spans both neighbours, so it also proves that symbol returns to its place
    // between code and rate.
    EXPECT_NE(text.find(R"("code":"EUR","symbol":"€","rate")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("note":"n")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Deleted":"2024-03-09T08:05:00Z")"), std::string::npos) << text;
}

TEST(RecordJson, CustomSyncOrderNestedRowsAndHiddenFields) {
    Invoice inv;
    inv.ID = 4;
    inv.Number = "A1";
    inv.Date = "2024-01-31";
    inv.Total = 100;
    // The values exercise number output: 1e21 is written as 1e+21, and the whole number 100 above
    // has no decimal point.
    inv.Rows = {{1, 4, 7, 2, 0.1}, {2, 4, 8, 1, 1e21}};
    inv.Sync.UUID = "u";
    EXPECT_EQ(
        *encode(inv),
        R"({"id":4,"number":"A1","date":"2024-01-31","total":100,"rows":[)"
        R"({"id":1,"invoice_id":4,"item_id":7,"quantity":2,"price":0.1},)"
        R"({"id":2,"invoice_id":4,"item_id":8,"quantity":1,"price":1e+21}],)"
        R"("Added":0,"UUID":"u","Edited":0,"ServerID":0,"local_id":0,"SyncTime":0,"Deleted":null,"is_deleted":0})");

    Staff s;
    s.ID = 2;
    s.Name = "Ann";
    // Set on purpose: with a value present, the missing key below shows that the field is hidden,
    // not left out for being empty.
    s.PinHash = "secret-hash";
    s.Label = "A.";
    EXPECT_EQ(*encode(s),
              R"({"id":2,"name":"Ann","label":"A.","created_by":0,"Added":0,"Edited":0,"ServerID":0,)"
              R"("local_id":0,"SyncTime":0,"is_deleted":0,"Deleted":null})");
    // Inserted as b then a but expected as a then b, because nlohmann::json keeps object keys
    // sorted.
    s.Extra = nlohmann::json{{"b", 1}, {"a", {1, 2}}};
    EXPECT_NE(encode(s)->find(R"("created_by":0,"extra":{"a":[1,2],"b":1},"Added")"), std::string::npos);
    // An empty list is [] and a list of records round-trips as a list.
    EXPECT_EQ(*encode(std::vector<Staff>{}), "[]");
}

TEST(RecordJson, DecodeIsLenient) {
    Currency c = sample_currency();
    c.Note = "keep?";
    auto r = decode(R"({"CODE":"USD","code":"PHP","unknown":{"x":[1]},"rate":null,"acc_id":9,"note":null,)"
                    R"("ServerID":12,"Deleted":"2024-01-01T00:00:00Z","is_deleted":1})",
                    c);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(c.Code, "PHP");  // the exact key wins over a case-insensitive one
    EXPECT_EQ(c.Rate, 1.5);    // null leaves a plain member as it is
    EXPECT_EQ(c.AccountID, 9);
    EXPECT_FALSE(c.Note);          // null empties an optional
    EXPECT_EQ(c.Sync.UUID, "u1");  // absent: unchanged
    EXPECT_EQ(c.Sync.ServerID, 12);
    EXPECT_EQ(c.Sync.Deleted, "2024-01-01T00:00:00Z");
    EXPECT_EQ(c.Sync.IsDeleted, 1);

    // Decodes over the result of the first call, so Rate goes from 1.5 to 2 and Default from true
    // to false.
    ASSERT_TRUE(decode(R"({"Rate":2,"DEFAULT":false})", c));  // case-insensitive match
    EXPECT_EQ(c.Rate, 2);
    EXPECT_FALSE(c.Default);

    Staff s;
    s.PinHash = "h";
    ASSERT_TRUE(decode(R"({"pin_hash":"x","label":"L","extra":[1,"a"],"UUID":"ignored"})", s));
    EXPECT_EQ(s.PinHash, "h");  // a column-only field is not read from JSON
    EXPECT_EQ(s.Label, "L");
    EXPECT_EQ(s.Extra, nlohmann::json::parse(R"([1,"a"])"));
    EXPECT_EQ(s.Sync.UUID, "");  // this entity has no UUID
}

TEST(RecordJson, DecodeErrorsNameTheField) {
    // The field text is searched for inside the error, so the rest of the message may change
    // freely.
    struct Case {
        const char* json;
        const char* field;
    };
    // Values are not converted to fit: 1.5 is refused for an integer rather than cut to 1, and 1
    // is not taken as true. The array case has no field to name, only the expected type.
    const Case cases[] = {
        {R"({"rate":"1.5"})", "field rate of type float64"},
        {R"({"code":5})", "field code of type string"},
        {R"({"default":1})", "field default of type bool"},
        {R"({"acc_id":1.5})", "field acc_id of type int64"},
        {R"({"Edited":"x"})", "field Edited of type int64"},
        {R"({"Deleted":5})", "field Deleted of type string"},
        {R"([1])", "of type object"},
    };
    for (const auto& tc : cases) {
        Currency c;
        auto r = decode(tc.json, c);
        ASSERT_FALSE(r) << tc.json;
        EXPECT_NE(r.error().find(tc.field), std::string::npos) << tc.json << " -> " << r.error();
    }
    Invoice inv;
    // The first row is valid and the second fails; the path joins the list's key and the member's
    // key with a dot.
    auto r = decode(R"({"rows":[{"price":1},{"item_id":"7"}]})", inv);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("rows.item_id"), std::string::npos) << r.error();
    // 4294967296 is 2^32, too large for item_id, and must give an error instead of wrapping to 0.
    r = decode(R"({"rows":[{"item_id":4294967296}]})", inv);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("rows.item_id"), std::string::npos) << r.error();
    EXPECT_FALSE(decode(R"({"code":)", inv));
}

TEST(RecordJson, RoundTrip) {
    Invoice inv;
    inv.ID = 9;
    inv.Number = "<&>\"\\\n";
    inv.Total = 0.30000000000000004;
    inv.Rows = {{1, 9, 3, -0.5, 12.25}};
    // Filled by position, so the order of the members in SyncFields matters: the seventh value, 5,
    // is the LocalID checked below.
    inv.Sync = {"u", 1, 2, 3, 4, "2024-03-09T08:05:00Z", 5, 1};
    auto text = encode(inv);
    ASSERT_TRUE(text);
    Invoice back;
    ASSERT_TRUE(decode(*text, back));
    // Comparing the second encoding with the first covers each written key without listing the
    // members.
    EXPECT_EQ(*encode(back), *text);
    EXPECT_EQ(back.Rows.size(), 1u);
    EXPECT_EQ(back.Sync.LocalID, 5);
    EXPECT_EQ(back.Number, inv.Number);
}

TEST(RecordJson, RefsAndSyncAccess) {
    Currency c = sample_currency();
    std::vector<std::string> seen;
    // The callback gets the member by reference, so assigning 300 changes c itself.
    for_each_ref(c, [&](std::string_view service, int64_t& v) {
        seen.emplace_back(service);
        v = 300;
        return true;
    });
    EXPECT_EQ(seen, std::vector<std::string>{"Accounts"});
    EXPECT_EQ(c.AccountID, 300);
    ASSERT_EQ(refs<Currency>().size(), 1u);
    // This is the column name, which differs from the JSON key acc_id of the same member.
    EXPECT_EQ(refs<Currency>()[0].column, "account_id");
    // The pointer leads into the record, not to a copy; a record without a sync block gives
    // nullptr.
    EXPECT_EQ(sync_of(c), &c.Sync);
    InvoiceRow row;
    EXPECT_EQ(sync_of(row), nullptr);
    // Checked at compile time, so a wrong answer stops the build instead of failing a test run.
    static_assert(has_sync_field<Invoice>(SyncField::UUID));
    static_assert(!has_sync_field<Staff>(SyncField::UUID));
    static_assert(!has_sync<InvoiceRow>);
    // A reference named by its record type carries the type's name.
    static_assert(field("invoice_id", &InvoiceRow::InvoiceID).ref<Invoice>().ref_ == "Invoice");
    static_assert(type_name<SyncFields>() == "SyncFields");
}

}  // namespace
}  // namespace dbtest
