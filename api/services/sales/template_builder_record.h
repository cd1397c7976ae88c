// Invoice print layouts (`TemplateBuilder`, table `template_builders`): a
// name and the layout's JSON text, which the pages make and read and the API
// stores and serves unchanged. The record is also the service type (routes
// under /templatebuilder, template_builder.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/db/record.h"

namespace tolva::api {
class Router;
}

namespace tolva::services {

struct TemplateBuilder {
    int64_t ID = 0;
    std::string Name;      // required
    std::string Elements;  // the layout, a JSON text never parsed here
    db::SyncFields Sync;

    void Handler(api::Router& r);
};

// A fresh copy of the built-in layouts: "Arve" for exactly "EE", else
// "Official invoice" and "Invoice", in this order.
std::vector<TemplateBuilder> GetDefaultTemplates(std::string_view country);

}  // namespace tolva::services

template <>
struct tolva::db::Table<tolva::services::TemplateBuilder> {
    using T = tolva::services::TemplateBuilder;
    static constexpr std::string_view name = "template_builders";
    static constexpr auto fields = db::Fields{field("id", &T::ID, "integer primary key autoincrement"),
                                              field("name", &T::Name, "varchar(30)"),
                                              field("elements", &T::Elements, "text"), sync_fields(&T::Sync)};
};
TOLVA_STORED_RECORD_EXTERN(tolva::services::TemplateBuilder);
