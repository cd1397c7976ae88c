// One entry of a document page's picker (GET /contact, GET /item): its id,
// shown name, type, the code where the picker shows one, and the whole record
// under the picker's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "api/helpers/json.h"

namespace tolva::services {

// Picker states `key` (the member the record goes under) and `with_code`.
template <class Picker, class... Records>
struct PickerEntry {
    int64_t ID = 0;
    std::string Name;
    std::string Type;
    std::string Code;  // written only where Picker::with_code
    std::variant<Records...> Data;
};

}  // namespace tolva::services

template <class Picker, class... Records>
struct tolva::json::Codec<tolva::services::PickerEntry<Picker, Records...>> {
    static void write(Writer& w, const tolva::services::PickerEntry<Picker, Records...>& v) {
        w.begin_object();
        w.key("id");
        w.integer(v.ID);
        w.key("name");
        w.string(v.Name);
        w.key("type");
        w.string(v.Type);
        if constexpr (Picker::with_code) {
            w.key("code");
            w.string(v.Code);
        }
        w.key(Picker::key);
        std::visit([&](const auto& data) { json::write(w, data); }, v.Data);
        w.end_object();
    }
};
