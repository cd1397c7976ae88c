// A fresh API over a company's open database with its company row, an
// administrator and, when asked, the default data of a new company, for the
// tests of the statutory tables.
#pragma once

#include <string>

#include "tests/support/company_fixture.h"

namespace tolva::test {

class TablesTest : public CompanyTest {
  protected:
    void SetUp() override { Open("PH"); }
    // The company of `country` (the open account's business type `business`),
    // with every default-data step of a new company written when `defaults`.
    void Open(const std::string& country, const std::string& business = "", bool defaults = true);

    double SqlReal(const std::string& sql);
    std::string SqlText(const std::string& sql);
    // The token of a new user who is no administrator.
    std::string UserToken(const std::string& name, const std::string& rights);
    // Whether the notification list holds `id`.
    static bool Notified(const std::string& id);
};

}  // namespace tolva::test
