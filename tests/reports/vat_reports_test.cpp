// The VAT declaration and the VAT return over the documents of a company.
#include <map>

#include "tests/reports/vat_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class VatDeclarationTest : public VatReportsTest {
  protected:
    // The declaration's amounts by line code; fails the test on a refusal.
    std::map<std::string, double> Declaration(const std::string& year, const std::string& month) {
        auto a = Get("/reports/vat-declaration/" + year + "/" + month);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        std::map<std::string, double> out;
        for (const auto& line : a.result())
            out[line["code"].get<std::string>()] = line["amount"].get<double>();
        return out;
    }

    void AddLine(const std::string& code, const std::string& formula = "", const std::string& type = "") {
        auto a = Post(
            "/vatcodes",
            {{"code", code}, {"description", "Line " + code}, {"formula", formula}, {"formula_type", type}});
        ASSERT_EQ(a.api_status(), 0) << a.body;
    }
};

TEST_F(VatDeclarationTest, ConfirmedDocumentsOfTheMonthFeedTheLinesOfTheirTaxes) {
    const int64_t km20 = TaxID("KM20");
    Invoice("2024-03-10", {{100, 1, km20}});
    Invoice("2024-03-11", {{50, 1, km20}}, false);  // a draft
    Invoice("2024-04-01", {{70, 1, km20}});         // another month
    const int64_t gone = Invoice("2024-03-12", {{30, 1, km20}});
    Sql("UPDATE invoices SET deleted = '2024-03-13T00:00:00Z' WHERE id = " + std::to_string(gone));

    auto march = Declaration("2024", "3");
    EXPECT_EQ(march.size(), 24u);
    EXPECT_DOUBLE_EQ(march["1"], 100);
    EXPECT_DOUBLE_EQ(march["4"], 20);
    EXPECT_DOUBLE_EQ(march["12"], 20);  // if_positive of 4+4.1-5+10-11
    EXPECT_DOUBLE_EQ(march["13"], 0);   // if_negative: nothing overpaid
    EXPECT_EQ(Declaration("2024", "03"), march);
    EXPECT_DOUBLE_EQ(Declaration("2024", "4")["1"], 70);
    EXPECT_DOUBLE_EQ(Declaration("2024", "13")["1"], 0);

    // Purchase invoices, sales receipts and expense reports feed theirs; an
    // expense row feeds the tax on its price at the current rate, not the
    // stored one, and a draft of any kind counts nowhere.
    PurchaseInvoice("O", "2024-03-05", {{km20, 200, 40}});
    PurchaseInvoice("D", "2024-03-05", {{km20, 900, 180}});
    SalesReceipt("P", "2024-03-06", {{km20, 10, 2}});
    SalesReceipt("D", "2024-03-06", {{km20, 900, 180}});
    const int64_t expense = ExpenseReport("C", "2024-03-07", {{km20, 50, 10}});
    Sql("UPDATE expense_report_rows SET tax_total = 1 WHERE expense_report_id = " + std::to_string(expense));
    march = Declaration("2024", "03");
    EXPECT_DOUBLE_EQ(march["1"], 110);
    EXPECT_DOUBLE_EQ(march["4"], 22);
    EXPECT_DOUBLE_EQ(march["5"], 50);   // 40 + the tax on 50
    EXPECT_DOUBLE_EQ(march["12"], 0);   // 22 - 50 is not positive
    EXPECT_DOUBLE_EQ(march["13"], 28);  // overpaid, as a positive amount
}

TEST_F(VatDeclarationTest, FormulasRunLeftToRightInLineOrder) {
    AddLine("90");
    AddLine("91");
    AddLine("99");
    AddLine("95", "90");
    AddLine("88", "95");        // sorts before 95: reads what was fed to it
    AddLine("96", "95*91");     // sorts after 95: reads its result
    AddLine("89", "90+91*91");  // (90 + 91) * 91, no precedence
    AddLine("97", "91-90", "if_negative");
    AddLine("98", "90/99");  // a division by a zero line keeps the fed amount
    AddLine("87", "90-91", "if_positive");
    AddLine("86", "91-90", "if_positive");
    const int64_t tax = AddTax("T10", 10, "90,86", "91,98");
    Invoice("2024-03-10", {{100, 1, tax}});

    auto lines = Declaration("2024", "3");
    EXPECT_DOUBLE_EQ(lines["90"], 100);
    EXPECT_DOUBLE_EQ(lines["91"], 10);
    EXPECT_DOUBLE_EQ(lines["95"], 100);
    EXPECT_DOUBLE_EQ(lines["88"], 0);
    EXPECT_DOUBLE_EQ(lines["96"], 1000);
    EXPECT_DOUBLE_EQ(lines["89"], 1100);
    EXPECT_DOUBLE_EQ(lines["97"], 90);
    EXPECT_DOUBLE_EQ(lines["98"], 10);
    EXPECT_DOUBLE_EQ(lines["87"], 90);
    EXPECT_DOUBLE_EQ(lines["86"], 100);  // not positive: keeps its fed amount
}

class VatReturnTest : public VatReportsTest {
  protected:
    // The return's entries by tax code, and its own net VAT under "".
    std::map<std::string, json> Return(const std::string& query) {
        auto a = Get("/vatreturns" + query);
        EXPECT_EQ(a.api_status(), 0) << a.body;
        std::map<std::string, json> out;
        for (const auto& r : a.result()["vat_returns"]) out[r["tax"]["code"].get<std::string>()] = r;
        out[""] = a.result()["net_vat_to_paid"];
        return out;
    }
};

TEST_F(VatReturnTest, SumsSalesAndPurchasesPerVatRate) {
    const int64_t km20 = TaxID("KM20"), km9 = TaxID("KM9");
    AddTax("low", 5, "", "", "", "", "vat");  // the type counts in upper case only
    AddTax("CIT", 10, "", "", "", "", "CIT");
    Invoice("2024-03-10", {{100, 1, km20}});
    Invoice("2024-03-11", {{50, 1, km20}}, false);                       // a draft invoice does not count
    SalesReceipt("D", "2024-03-12", {{km20, 10, 2}});                    // a draft receipt does
    SalesReceipt("P", "2024-03-12", {{km20, -30, -6}});                  // tax total below 0
    SalesReceipt("P", "2024-03-12", {{km20, 40, 0}, {km9, 40, 0}}, 80);  // tax total 0
    PurchaseInvoice("O", "2024-03-05", {{km9, 200, 18}});
    PurchaseInvoice("D", "2024-03-05", {{km9, 100, 9}});
    // Two rows of 0.03: row by row 0.01 + 0.01, on the summed 0.06 only 0.01.
    ExpenseReport("C", "2024-03-07", {{km20, 0.03}, {km20, 0.03}});
    ExpenseReport("D", "2024-03-07", {{km20, 100, 20}});
    const int64_t gone = PurchaseInvoice("O", "2024-03-05", {{km9, 100, 9}});
    Sql("UPDATE purchase_invoices SET deleted = '2024-03-06T00:00:00Z' WHERE id = " + std::to_string(gone));

    auto r = Return("?date_start=2024-03-01&date_end=2024-03-31");
    ASSERT_EQ(r.size(), 3u);  // KM20, KM9 and the total; zero rates and other types are not listed
    const json& a = r["KM20"];
    EXPECT_DOUBLE_EQ(a["tax"]["totalrate"].get<double>(), 20);
    EXPECT_DOUBLE_EQ(a["total_sales_excluding_vat"].get<double>(), 110);
    EXPECT_DOUBLE_EQ(a["total_vat_sales"].get<double>(), 22);
    EXPECT_DOUBLE_EQ(a["total_purchases_excluding_vat"].get<double>(), 0.06);
    EXPECT_DOUBLE_EQ(a["total_vat_purchases"].get<double>(), 0.01);
    EXPECT_DOUBLE_EQ(a["net_vat_to_paid"].get<double>(), 21.99);
    const json& b = r["KM9"];
    EXPECT_DOUBLE_EQ(b["total_sales_excluding_vat"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(b["total_purchases_excluding_vat"].get<double>(), 200);
    EXPECT_DOUBLE_EQ(b["total_vat_purchases"].get<double>(), 18);
    EXPECT_DOUBLE_EQ(b["net_vat_to_paid"].get<double>(), -18);
    EXPECT_DOUBLE_EQ(r[""].get<double>(), 3.99);

    // Without dates: the current month up to today (the 20th).
    Invoice("2024-03-21", {{1000, 1, km20}});
    EXPECT_DOUBLE_EQ(Return("")["KM20"]["total_sales_excluding_vat"].get<double>(), 110);
    // A start after the end selects nothing.
    EXPECT_DOUBLE_EQ(
        Return("?date_start=2024-03-31&date_end=2024-03-01")["KM20"]["total_vat_sales"].get<double>(), 0);
}

TEST_F(VatReturnTest, RefusesWithoutARateOverZeroAndBadDates) {
    EXPECT_EQ(Get("/vatreturns?date_end=2024-02-30").error_reason(),
              "parsing time \"2024-02-30\": day out of range");
    Sql("UPDATE taxes SET staterate = 0, countyrate = 0, cityrate = 0");
    EXPECT_EQ(Get("/vatreturns").error_reason(), "There is no VAT rates with rate over 0");
}

}  // namespace
}  // namespace tolva::test
