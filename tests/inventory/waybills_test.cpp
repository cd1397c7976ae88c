// Waybills through the API: validation, the draft and its confirmation with
// create or update confirm=1, the movements of both warehouses with their
// costs, unconfirm and delete reversing them.
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;

// Moves bolts between two warehouses through the waybill routes and checks the answers, the stored
// rows and the ledger lines. SetUp puts two purchase layers in the source, 3 at price 2 and 10 at
// 2.5, so each test starts with 13 bolts and two movements. Body() builds a valid waybill that
// tests patch or send as it is, and W() adds the warehouse to an expected ledger line. Confirming
// needs a number sequence on the user, which is why some tests set or clear it by SQL first.
class WaybillsTest : public InventoryTest {
  protected:
    void SetUp() override {
        InventoryTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before anything is built on a half-made fixture.
        if (HasFatalFailure()) return;
        bolt_ = AddItem("Bolt");
        service_ = AddItem("Fitting", "S");
        from_ = AddWarehouse("From");
        to_ = AddWarehouse("To");
        GiveWaybillSequence();
        // The purchases name from_, so the warehouses have to exist before them. Their dates fix
        // the order in which the layers are consumed.
        Run([&](db::Conn& c) {
            return services::CreateFromPurchase(c, Document(1, "2024-01-01", {{bolt_, 3, 2}}, from_));
        });
        Run([&](db::Conn& c) {
            return services::CreateFromPurchase(c, Document(2, "2024-01-02", {{bolt_, 10, 2.5}}, from_));
        });
    }
    json Body(double qty, int64_t item = 0) const {
        // Item 0 stands for the bolt, so most callers pass only a quantity.
        return {{"date", "2024-02-01"},
                {"from_warehouse_id", from_},
                {"to_warehouse_id", to_},
                {"rows", {{{"item_id", item ? item : bolt_}, {"quantity", qty}}}}};
    }
    std::string W(int64_t id) const { return " w" + std::to_string(id); }
    int64_t bolt_ = 0, service_ = 0, from_ = 0, to_ = 0;
};

TEST_F(WaybillsTest, Validation) {
    struct Case {
        json patch;
        std::string message;
    };
    // Some cases break several rules at once and so fix the order of the checks. The first has
    // equal warehouses, no date and no rows, and must report the warehouses; item 999 with
    // quantity 0 must report the quantity before the item.
    const std::vector<Case> cases = {
        {{{"to_warehouse_id", from_}, {"date", ""}, {"rows", json::array()}},
         "From and to warehouses are same"},
        {{{"from_warehouse_id", 0}}, "From warehouse is mandatory"},
        {{{"to_warehouse_id", 0}}, "To warehouse is mandatory"},
        {{{"date", ""}}, "waybill date is mandatory"},
        {{{"rows", json::array()}}, "Missing waybill rows"},
        {{{"from_warehouse_id", 999}}, "From warehouse is invalid"},
        {{{"to_warehouse_id", 999}}, "To warehouse is invalid"},
        {{{"rows", {{{"item_id", service_}, {"quantity", 1}}}}}, "Invalid item"},
        {{{"rows", {{{"item_id", 999}, {"quantity", 1}}}}}, "Invalid item"},
        {{{"rows", {{{"item_id", 999}, {"quantity", 0}}}}},
         "Waybill row quantity is mandatory (greater than zero)"},
        {{{"rows", {{{"item_id", bolt_}, {"quantity", -1}}}}},
         "Waybill row quantity is mandatory (greater than zero)"},
    };
    for (const auto& c : cases) {
        json body = Body(1);
        // update replaces whole top-level keys, so a patch with rows swaps the entire list and
        // leaves the other fields valid.
        body.update(c.patch);
        EXPECT_EQ(Post("/waybills", body).error_reason(), c.message) << c.patch.dump();
    }
    json bad = Body(1);
    // Well formed but not a day of the calendar, so a check of the pattern alone would let it
    // through.
    bad["date"] = "2024-02-30";
    EXPECT_NE(Post("/waybills", bad).api_status(), 0);
    // None of the refused bodies may leave a waybill behind.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM waybills"), 0);
}

TEST_F(WaybillsTest, ConfirmUnconfirmAndDelete) {
    // Without a waybill sequence a confirming create stores nothing.
    Sql("UPDATE users SET waybill_sequence_id = 0");
    EXPECT_EQ(Post("/waybills?confirm=1", Body(5)).error_reason(), "Number sequence is not set");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM waybills"), 0);
    Sql("UPDATE users SET waybill_sequence_id = (SELECT max(id) FROM number_sequences)");

    auto a = Post("/waybills", Body(5));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    EXPECT_EQ(a.result()["status"], "D");
    EXPECT_EQ(a.result()["from_warehouse"]["name"], "From");
    EXPECT_EQ(a.result()["rows"][0]["item"]["name"], "Bolt");
    const std::string id = std::to_string(a.result()["id"].get<int64_t>());
    const std::string path = "/waybills/" + id;
    json body = Body(5);
    body["status"] = "C";
    // The status in the body is ignored; only confirm=1 confirms.
    EXPECT_EQ(Put(path, body).result()["status"], "D");  // a draft stays a draft
    // The two lines are the purchases from SetUp: a draft moves no stock.
    EXPECT_EQ(Ledger(bolt_).size(), 2u);
    // Confirming has no route of its own.
    EXPECT_NE(Put("/waybills/confirm/" + id, json::object()).api_status(), 0);
    EXPECT_EQ(Get(path).result()["status"], "D");

    auto c = Put(path + "?confirm=1", Body(5));
    ASSERT_EQ(c.api_status(), 0) << c.body;
    // A confirming update answers an empty result, so the new state has to be read back with a
    // GET.
    EXPECT_EQ(c.result(), "");
    EXPECT_EQ(Get(path).result()["status"], "C");
    EXPECT_EQ(Get(path).result()["number"], "WB001");
    const V confirmed = {"2024-01-01 P1 3@2/3" + W(from_),  "2024-01-02 P2 10@2.5/2" + W(from_),
                         "2024-02-01 W1 -3@2/0" + W(from_), "2024-02-01 W1 -2@2.5/0" + W(from_),
                         "2024-02-01 W1 3@2/0" + W(to_),    "2024-02-01 W1 2@2.5/0" + W(to_)};
    EXPECT_EQ(Ledger(bolt_, true), confirmed);
    EXPECT_EQ(Put(path, Body(5)).error_reason(), "Waybill not in draft state");
    EXPECT_EQ(Put(path + "?confirm=1", Body(5)).error_reason(), "Waybill not in draft state");

    auto u = Put("/waybills/unconfirm/" + id, json::object());
    ASSERT_EQ(u.api_status(), 0) << u.body;
    EXPECT_EQ(u.result()["status"], "D");
    // The draft keeps its number after the unconfirm.
    EXPECT_EQ(u.result()["number"], "WB001");
    // Both layers are back at /0, so the quantity drawn from them was returned as well as the
    // waybill's own lines removed.
    EXPECT_EQ(Ledger(bolt_), (V{"2024-01-01 P1 3@2/0", "2024-01-02 P2 10@2.5/0"}));
    EXPECT_EQ(Put("/waybills/unconfirm/" + id, json::object()).error_reason(),
              "Unconfirm failed: Waybill is not confirmed");

    // Confirmed again it takes a new number; deleting it takes its movements.
    ASSERT_EQ(Put(path + "?confirm=1", Body(5)).api_status(), 0);
    EXPECT_EQ(Get(path).result()["number"], "WB002");
    // The lines still say W1 although the number is now WB002, so the ledger does not name a
    // waybill by its number.
    EXPECT_EQ(Ledger(bolt_, true), confirmed);
    // A confirmed waybill can be deleted without an unconfirm first.
    EXPECT_EQ(Del(path).api_status(), 0);
    EXPECT_EQ(Ledger(bolt_), (V{"2024-01-01 P1 3@2/0", "2024-01-02 P2 10@2.5/0"}));
    EXPECT_EQ(Get(path).error_reason(), "Waybill not found");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM waybill_rows"), 0);
}

// What no layer covers leaves the source as an uncovered out and enters the
// target at price 0; a later purchase prices the out, not that layer.
TEST_F(WaybillsTest, AnUncoveredPartEntersTheTargetAtZero) {
    ASSERT_EQ(Post("/waybills?confirm=1", Body(15)).api_status(), 0);
    Run([&](db::Conn& c) {
        return services::CreateFromPurchase(c, Document(3, "2024-03-01", {{bolt_, 4, 6}}, from_));
    });
    // The purchase of 4@6 covers the 2 open bolts, giving -2@6 in the source and /2 on P3. The
    // matching 2@0 in the target keeps its price.
    EXPECT_EQ(Ledger(bolt_, true), (V{"2024-01-01 P1 3@2/3" + W(from_), "2024-01-02 P2 10@2.5/10" + W(from_),
                                      "2024-02-01 W1 -3@2/0" + W(from_), "2024-02-01 W1 -10@2.5/0" + W(from_),
                                      "2024-02-01 W1 -2@6/0" + W(from_), "2024-02-01 W1 3@2/0" + W(to_),
                                      "2024-02-01 W1 10@2.5/0" + W(to_), "2024-02-01 W1 2@0/0" + W(to_),
                                      "2024-03-01 P3 4@6/2" + W(from_)}));
}

TEST_F(WaybillsTest, ConfirmingAsksRightCAndUnconfirmingRightU) {
    const std::string denied = "Access is denied. Please check user rights";
    // The rights string has V, A, E and D but neither C nor U, so the clerk may create a waybill
    // but not confirm or unconfirm it.
    std::string clerk = TokenFor(AddUser("clerk", 0, R"({"Waybill":"VXAXEXDX"})"), "clerk");
    // The clerk was added after SetUp and needs a sequence too, so that the refusal comes from the
    // missing right and not from the missing sequence.
    Sql("UPDATE users SET waybill_sequence_id = (SELECT max(id) FROM number_sequences)");
    auto a = api().post("/waybills?confirm=1", Body(1).dump(), clerk);
    EXPECT_EQ(a.error_reason(), denied);
    EXPECT_EQ(SqlInt("SELECT count(*) FROM waybills WHERE status = 'D'"), 1);  // the draft stays
    EXPECT_EQ(Ledger(bolt_).size(), 2u);

    int64_t id = SqlInt("SELECT max(id) FROM waybills");
    // The same draft is confirmed by a caller who has the right, which gives the clerk a confirmed
    // waybill to try to unconfirm.
    ASSERT_EQ(Put("/waybills/" + std::to_string(id) + "?confirm=1", Body(1)).api_status(), 0);
    EXPECT_EQ(api().put("/waybills/unconfirm/" + std::to_string(id), "{}", clerk).error_reason(), denied);
    EXPECT_EQ(Get("/waybills/" + std::to_string(id)).result()["status"], "C");
    EXPECT_EQ(Put("/waybills/unconfirm/999", json::object()).error_reason(),
              "Waybill not found. record not found");
}

TEST_F(WaybillsTest, ListFilters) {
    auto a = Post("/waybills?confirm=1", Body(1));
    ASSERT_EQ(a.api_status(), 0) << a.body;
    json other = Body(1);
    other["date"] = "2024-02-05";
    ASSERT_EQ(Post("/waybills", other).api_status(), 0);
    auto all = Get("/waybills?date_start=2024-02-01&date_end=2024-02-28");
    ASSERT_EQ(all.result().size(), 2u);
    // The later date comes first although both waybills match.
    EXPECT_EQ(all.result()[0]["date"], "2024-02-05");
    EXPECT_EQ(all.result()[1]["rows"][0]["item"]["name"], "Bolt");
    EXPECT_EQ(Get("/waybills?date_start=2024-02-01&date_end=2024-02-28&status=C").result().size(), 1u);
    // B00 lies inside WB001, so q matches part of a number; the draft is not found by it.
    EXPECT_EQ(Get("/waybills?date_start=2024-02-01&date_end=2024-02-28&q=B00").result().size(), 1u);
    // The encoded text holds a quote and a condition that is true for every row. Zero results show
    // that it is searched for as plain text.
    EXPECT_EQ(Get("/waybills?date_start=2024-02-01&date_end=2024-02-28&q=%27%20OR%201%3D1").result().size(),
              0u);
    // A date filter that does not parse fails the request and is not silently dropped.
    EXPECT_NE(Get("/waybills?date_start=yesterday").api_status(), 0);
}

}  // namespace
}  // namespace tolva::test
