/*
 * Answers a posted list of rows with their amounts worked out, storing nothing. calcTotals decodes
 * the body, checks the inputs and passes the same object to CalculateTotals, which fills it in
 * place for the answer.
 */
#include "api/services/core/calculator.h"

#include "api/db/orm.h"
#include "api/helpers/money.h"
#include "api/http/router.h"
#include "api/services/serve.h"

namespace tolva::services {

void CalculateTotals(Calculator& calc) {
    // The body may carry these totals too, so they are cleared before adding; without rows the
    // answer holds zeros.
    calc.SubTotal = 0;
    calc.VatTotal = 0;
    calc.Total = 0;
    if (!calc.ItemRows) return;
    for (auto& row : *calc.ItemRows) {
        row.SubTotal = row.Quantity * row.Price;
        // Example: 2 x 10 at 20 percent gives net 20, VAT 4 and gross 24.
        auto price = helpers::GetPriceData(row.SubTotal, row.VatRate);
        row.VatTotal = price.vat;
        row.Total = price.gross;
        calc.SubTotal += row.SubTotal;
        calc.VatTotal += row.VatTotal;
        calc.Total += row.Total;
    }
}

void Calculator::Handler(api::Router& r) {
    r.post("/calculator/totals", [this](api::Request& q, api::Response& w) { calcTotals(q, w); });
}

void Calculator::calcTotals(api::Request& req, api::Response& res) {
    crud::Serve(req, res, [](crud::Bare& call) -> db::Result<Calculator> {
        Calculator calc;
        TRY(json::decode(call.req.body, calc));
        // Only the three inputs are checked, since the computed fields are overwritten.
        if (calc.ItemRows)
            for (const auto& row : *calc.ItemRows)
                for (auto [field, value] : {std::pair{"price", row.Price}, std::pair{"qty", row.Quantity},
                                            std::pair{"vatrate", row.VatRate}})
                    TRY(helpers::CheckAmount(field, value));
        CalculateTotals(calc);
        return calc;
    });
}

}  // namespace tolva::services
