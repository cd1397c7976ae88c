// The withholding agent's boxes that the 1601-C and the 1604-C print alike
// from the company profile: the TIN in its four parts, the RDO code, the
// name, the address over two lines (what the second cannot hold is left
// out, never printed over the ZIP code) and the ZIP code.
#pragma once

namespace tolva::taxforms {
class FormLayout;
}

namespace tolva::services {

struct Company;

// The agent's boxes of `form`; a box whose source has the wrong length
// stays empty, as the form's pitched boxes cannot hold it.
void SetAgentBoxes(taxforms::FormLayout& form, const Company& company);

}  // namespace tolva::services
