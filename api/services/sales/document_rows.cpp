#include "api/services/sales/document_rows.h"

#include "api/helpers/money.h"

namespace tolva::services {

std::expected<void, std::string> ValidateRowFigures(size_t row_number, const RowFigures& row) {
    const std::string prefix = "Row #" + std::to_string(row_number) + ": ";
    auto fail = [&](std::string_view text) { return std::unexpected(prefix + std::string(text)); };
    for (auto [field, value] : {std::pair{"Price", row.Price},
                                {"Quantity", row.Quantity},
                                {"Discount", row.Discount},
                                {"Discount percentage", row.Discountpercentage}})
        if (auto r = helpers::CheckAmount(field, value); !r) return fail(r.error());
    if (row.Discount < 0) return fail("Discount can't be negative");
    if (row.Discountpercentage < 0) return fail("Discount percentage can't be negative");
    return {};
}

}  // namespace tolva::services
