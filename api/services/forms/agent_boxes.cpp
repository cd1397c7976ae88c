/*
 * Fills the withholding agent's boxes of a form from the company record, checking the length of
 * the TIN, RDO and ZIP codes before setting them and wrapping the address to the form's line.
 */
#include "api/services/forms/agent_boxes.h"

#include <string>

#include "api/helpers/text.h"
#include "api/services/core/company_record.h"
#include "api/taxforms/forms.h"

namespace tolva::services {

namespace {

constexpr size_t kTinDigits = 14;
constexpr size_t kRdoLength = 3;
constexpr size_t kZipLength = 4;
constexpr int64_t kAddressLine = 40;

}  // namespace

void SetAgentBoxes(taxforms::FormLayout& form, const Company& company) {
    const std::string tin = helpers::NumbersOnlyFromStr(company.Tin);
    // Exactly 14 digits, cut 3-3-3-5: 12345678900000 gives 123, 456, 789 and 00000. The check also
    // keeps each substr within the text.
    if (tin.size() == kTinDigits) {
        form.SetValue("tin1", tin.substr(0, 3));
        form.SetValue("tin2", tin.substr(3, 3));
        form.SetValue("tin3", tin.substr(6, 3));
        form.SetValue("tin4", tin.substr(9, 5));
    }
    if (company.RdoCode.size() == kRdoLength) form.SetValue("rdo", company.RdoCode);
    if (company.PostalCode.size() == kZipLength) form.SetValue("zip", company.PostalCode);
    form.SetValue("company", helpers::UpperCase(company.Name));
    auto address = helpers::SplitStrFromSpaceMaxLength(
        helpers::UpperCase(company.Address + " " + company.City), kAddressLine);
    // Moving first leaves rest intact for the second line.
    form.SetValue("address", std::move(address.first));
    // The second line ends before the ZIP code's boxes.
    form.SetLines({"address2"}, address.rest);
}

}  // namespace tolva::services
