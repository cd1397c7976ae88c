// Invoice print layouts: routes under /templatebuilder. The layout text is
// the pages' own; it is stored and answered exactly as sent.
#include "api/services/crud.h"
#include "api/services/sales/template_builder_record.h"

namespace tolva::services {
namespace {

struct TemplateBuilderResource {
    using Record = TemplateBuilder;
    static constexpr std::string_view path = "/templatebuilder";
    static constexpr bool checks_rights = true;

    static db::Status validate(crud::Call&, TemplateBuilder& t) {
        if (t.Name.empty()) return crud::Fail("Template name is mandatory");
        return {};
    }
};

}  // namespace

void TemplateBuilder::Handler(api::Router& r) {
    crud::Routes<TemplateBuilderResource>(r);
}

}  // namespace tolva::services
