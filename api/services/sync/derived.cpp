#include "api/services/sync/derived.h"

#include "api/db/orm.h"
#include "api/services/purchases/payment_derived.h"

namespace tolva::services {

db::Status DerivingDepth(db::Conn& c, int step) {
    auto has = db::table_exists(c, "sync_deriving");
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
    auto r = db::exec(c, "UPDATE \"sync_deriving\" SET \"depth\" = MAX(0, \"depth\" + ?) WHERE \"id\" = 1",
                      static_cast<int64_t>(step));
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace tolva::services

namespace tolva::services {
namespace {

using Derivation = db::Status (*)(db::Conn&, std::span<const int64_t> ids);

struct AfterPage {
    std::string_view service;
    Derivation derive;
};

// What each service's received rows make, in the order they are derived.
constexpr AfterPage kAfterPage[] = {
    {"Invoice", &DeriveAfterInvoices},
    {"PurchaseInvoice", &DeriveAfterPurchaseInvoices},
    {"Payments", &DeriveAfterPayments},
};

}  // namespace

db::Status DeriveAfterPage(db::Conn& c, std::string_view service, std::span<const int64_t> ids) {
    if (ids.empty()) return {};
    for (const auto& a : kAfterPage) {
        if (a.service != service || !a.derive) continue;
        if (auto r = Derive(c, [&] { return a.derive(c, ids); }); !r) return r;
    }
    return {};
}

}  // namespace tolva::services
