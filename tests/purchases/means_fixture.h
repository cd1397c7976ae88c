// A fresh API with a PH company holding its default data (chart, payment
// methods, the peso, the number sequence and accounting year of this year,
// the taxes and the cash register "POS"), an administrator and its token:
// the base of the tests of the means of payment and the expense reports.
#pragma once

#include <optional>
#include <string>

#include "api/helpers/notifications.h"
#include "tests/support/company_fixture.h"

namespace tolva::test {

class MeansTest : public CompanyTest {
  protected:
    void SetUp() override;

    // The notification under that id, if the list holds it.
    static std::optional<helpers::NotificationMessage> Notification(const std::string& id);
    // The first column of the first row of a query, "" when there is none.
    std::string SqlText(const std::string& sql);
    // A request as the given user.
    Answer As(const std::string& token, const std::string& method, const std::string& path,
              const nlohmann::json& body = nullptr);
};

}  // namespace tolva::test
