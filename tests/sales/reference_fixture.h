// A fresh API over a Philippine company's open database with an
// administrator, for the tests of units, product groups and print layouts.
#pragma once

#include <string>
#include <vector>

#include "tests/support/company_fixture.h"

namespace tolva::test {

class ReferenceDataTest : public CompanyTest {
  protected:
    void SetUp() override;

    // A request as the administrator, or with the given token.
    Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& token = "");
    // The token of a new user who is no administrator.
    std::string UserToken(const std::string& name, const std::string& rights,
                          const std::vector<std::string>& roles = {});
};

}  // namespace tolva::test
