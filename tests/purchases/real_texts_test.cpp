// A vendor's own invoice number as printed on its invoice, a vendor's
// registered name and a bank account's name are stored whole.
#include <gtest/gtest.h>

#include "api/helpers/nlohmann_json.h"
#include "tests/purchases/purchase_invoice_fixture.h"

namespace tolva::test {
namespace {

TEST_F(PurchaseInvoiceTest, RealNumbersAndNamesAreStoredWhole) {
    const std::string number = "PI-2026-06-01-1234567";
    const int64_t invoice = CreateDraft(Invoice(number, "2024-06-10", {{}}));
    ASSERT_GT(invoice, 0);
    EXPECT_EQ(Get("/purchaseinvoices/" + std::to_string(invoice)).result()["number"], number);

    const std::string vendor = "/vendors/" + std::to_string(vendor_);
    nlohmann::json body = Get(vendor).result();
    body["name"] = "Metropolitan Bank and Trust Company";
    ASSERT_EQ(Put(vendor, body).api_status(), 0);
    EXPECT_EQ(Get(vendor).result()["name"], "Metropolitan Bank and Trust Company");

    const std::string name = "Metrobank Peso Current Account – Makati Main Branch";
    auto bank = Post("/bankaccounts",
                     {{"name", name}, {"account_id", 38}, {"paymentmethod_id", 1}, {"currency_id", 1}});
    ASSERT_EQ(bank.api_status(), 0) << bank.body;
    EXPECT_EQ(Get("/bankaccounts/" + std::to_string(bank.result()["id"].get<int64_t>())).result()["name"],
              name);
}

}  // namespace
}  // namespace tolva::test
