#include "api/services/core/calculator.h"

#include "api/db/orm.h"
#include "api/helpers/money.h"
#include "api/models/api_result.h"
#include "api/router.h"

namespace tolva::services {

void CalculateTotals(Calculator& calc) {
    calc.SubTotal = 0;
    calc.VatTotal = 0;
    calc.Total = 0;
    if (!calc.ItemRows) return;
    for (auto& row : *calc.ItemRows) {
        row.SubTotal = row.Quantity * row.Price;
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
    models::APIResult result;
    Calculator calc;
    if (auto d = json::decode(req.body, calc); !d) return result.SetError(res, d.error());
    if (calc.ItemRows)
        for (const auto& row : *calc.ItemRows)
            for (auto [field, value] : {std::pair{"price", row.Price}, std::pair{"qty", row.Quantity},
                                        std::pair{"vatrate", row.VatRate}})
                if (auto a = helpers::CheckAmount(field, value); !a) return result.SetError(res, a.error());
    CalculateTotals(calc);
    result.SetSuccess(res, calc);
}

}  // namespace tolva::services
