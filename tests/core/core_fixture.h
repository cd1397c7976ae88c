// A fresh API with a chosen company account (an account file of a test
// issuer) whose encrypted database is open and migrated, an administrator and
// a user without rights, and their tokens. The API listens on a fixed free
// port of its own, since /signature/generate asks this API by its address.
#pragma once

#include "tests/support/company_fixture.h"

namespace tolva::test {

inline constexpr const char* kCoreAccount = "core-ph";

class CoreTest : public CompanyTest {
  protected:
    void SetUp() override;
};

}  // namespace tolva::test
