/*
 * Sets up a company for PH with an administrator and sends requests to its API under a bearer
 * token.
 */
#include "tests/sales/reference_fixture.h"

#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void ReferenceDataTest::SetUp() {
    OpenCompany({.account = "sales-ref", .name = "Reference Data Test"});
    // A fatal assertion inside OpenCompany returns from that function alone, so setup has to stop
    // itself here.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Reference Data Test", "PH"));
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

Answer ReferenceDataTest::Call(const std::string& method, const std::string& path, const std::string& body,
                               const std::string& token) {
    // An empty token means the administrator's, so a request without credentials can't be sent
    // this way.
    return api().request(method, path, body,
                         {{"Authorization", "Bearer " + (token.empty() ? admin_token_ : token)}});
}

std::string ReferenceDataTest::UserToken(const std::string& name, const std::string& rights,
                                         const std::vector<std::string>& roles) {
    return TokenFor(AddUser(name, 0, rights, roles), name);
}

}  // namespace tolva::test
