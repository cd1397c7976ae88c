// Payment methods: routes under /paymentmethods and the "missing_payments"
// check, run after every create and delete.
#include "api/helpers/notifications.h"
#include "api/services/crud.h"
#include "api/services/purchases/payment_methods_record.h"

namespace tolva::services {
namespace {

// Traits read by the crud templates. Handler binds Base itself to the PUT route and its derived
// form to the others, so validation, path and messages stay common to both.
struct Base {
    using Record = PaymentMethods;
    static constexpr std::string_view path = "/paymentmethods";
    static constexpr std::string_view not_found = "Payment method not found";
    static constexpr bool checks_rights = true;

    static db::Status validate(crud::Call&, PaymentMethods& m) {
        if (m.Description.empty()) return crud::Fail("Purchase method description is mandatory");
        if (m.IsCash != 0 && m.IsCash != 1) return crud::Fail("IsCash parameter is invalid");
        return {};
    }
};

// Create and delete run the setup check; an update leaves it alone.
struct Checked : Base {
    // Update is missing from the mask because Handler registers PUT on its own; the status hook
    // below therefore never runs for it.
    static constexpr unsigned routes = crud::List | crud::Get | crud::Create | crud::Delete;
    static void status(db::Database& database) { PaymentMethods::CheckStatus(database); }
};

}  // namespace

db::Result<PaymentMethods> GetPaymentMethodByID(db::Conn& c, int64_t id) {
    return crud::Load<PaymentMethods>(c, id, "Payment method not found");
}

void PaymentMethods::CheckStatus(db::Database& database) {
    auto n = database.read([](db::Conn& c) { return db::count<PaymentMethods>(c); });
    // A failed count is not a count of zero: the notification stays as it was, raised or not.
    if (!n) return;
    if (*n == 0)
        helpers::AddNotification("missing_payments", "ERROR", "payments", "Missing payment methods",
                                 "There is no payment methods available");
    else
        helpers::RemoveNotificationByID("missing_payments");
}

void PaymentMethods::Handler(api::Router& r) {
    crud::Routes<Checked>(r);
    // Only digits match the pattern. Editing a method adds or removes no row, so the setup check
    // has nothing to learn from it.
    r.put(std::string(Base::path) + "/{id:[0-9]+}", &crud::Resource<Base>::update);
}

}  // namespace tolva::services
