// The tax-form service (/reports and its routes below): builds a form's
// draft for its period, lists the stored forms, prints one, confirms them,
// records a remittance and deletes. Rights are those of `Reports`: A builds,
// C confirms, E records a payment, D deletes, V lists and prints.
#pragma once

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct Reports {
    void Handler(api::Router& r);
};

}  // namespace tolva::services
