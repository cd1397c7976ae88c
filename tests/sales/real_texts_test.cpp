// Names, addresses and numbers as real companies write them are stored whole
// and read back equal: customers, vendors, items, product groups, taxes,
// number sequences and an invoice's reference number, on create and on edit.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using json = nlohmann::json;

// Two rounds share one table shape: edits change one field of a record that already exists,
// creations post a new record and read it back through the id in the answer. The texts mix commas,
// slashes, a percent sign and non-ASCII letters, so a cut or re-encoded value fails the
// comparison.
TEST_F(InvoiceTest, RealNamesAndNumbersAreStoredWhole) {
    const int64_t invoice = Draft({Row(100, 1, tax12_)});
    ASSERT_GT(invoice, 0);
    struct Case {
        std::string path, field, value;
    };
    const std::string customer = "/customers/" + std::to_string(customer_);
    const Case edits[] = {
        {customer, "name", "San Miguel Food and Beverage, Inc."},
        {customer, "name", "Rizal Commercial Banking Corporation"},
        {customer, "name", "Lõuna-Eesti Metsa- ja Puidutööstuse Osaühing"},
        {customer, "address", "40 San Miguel Avenue, Ortigas Center, Mandaluyong City, Metro Manila 1550"},
        {customer, "city", "City of San Jose del Monte"},
        {customer, "state", "Bangsamoro Autonomous Region"},
        {customer, "phone", "+63 2 8888 0000 loc. 1234"},
        {"/items/" + std::to_string(product_), "name", "Stainless Steel Hex Bolt M12 x 150 mm Grade 8"},
        {"/taxes/" + std::to_string(tax12_), "name", "Value Added Tax 12% (Regular Sales)"},
        {"/numbersequence/" + std::to_string(sequence_), "name",
         "Sales invoices of the Parañaque branch 2026"},
        {"/invoices/" + std::to_string(invoice), "reference_no", "PO-2026-06-01-1234567/REV-2"},
    };
    for (const auto& c : edits) {
        SCOPED_TRACE(c.path + " " + c.field);
        // PUT gets the whole record as GET returned it with one field replaced, so the other
        // fields travel both ways too. The three customer names run on one record, each
        // overwriting the last.
        json body = Get(c.path).result();
        body[c.field] = c.value;
        if (c.path.starts_with("/items/"))  // the fixture's item is written without its accounts
            body.update({{"sales_account_id", revenue_}, {"purchase_account_id", cost_}});
        auto a = Put(c.path, body);
        // A refused write ends the test here, since reading the field afterwards would only show
        // the old value.
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(Get(c.path).result()[c.field], c.value);
    }

    const Case creations[] = {
        {"/vendors", "name", "Metropolitan Bank and Trust Company"},
        {"/customers", "name", "Mabuhay Industrial Supply and Trading Corporation"},
        {"/productgroup", "name", "Fasteners, Anchors and Construction Hardware"},
    };
    for (const auto& c : creations) {
        SCOPED_TRACE(c.path + " " + c.field);
        // The field under test is all the body holds, so these routes must accept a name alone.
        auto a = Post(c.path, {{c.field, c.value}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
        EXPECT_EQ(Get(c.path + "/" + std::to_string(a.result()["id"].get<int64_t>())).result()[c.field],
                  c.value);
    }
}

}  // namespace
}  // namespace tolva::test
