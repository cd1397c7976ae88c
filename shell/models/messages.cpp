/*
 * Builds the JSON texts sent to the pages. The event helpers only choose the members; PageMessage
 * does the writing and keeps the order it is given, so the order in a helper is the order in the
 * text.
 */
#include "shell/models/messages.h"

#include "api/helpers/json.h"

namespace tolva::shell {

// An empty list gives {}, and a progress of 5 is written as "progress": 5, without quotes.
// Repeated keys are not merged.
std::string PageMessage(const std::vector<std::pair<std::string, MessageValue>>& members) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out += ", ";
        first = false;
        json::append_quoted(out, key);
        out += ": ";
        if (const auto* s = std::get_if<std::string>(&value))
            json::append_quoted(out, *s);
        else
            out += std::to_string(std::get<int64_t>(value));
    }
    out += '}';
    return out;
}

std::string LoaderEvent(std::string_view name, std::string_view title, int progress) {
    return PageMessage({{"eventName", std::string(name)},
                        {"eventTitle", std::string(title)},
                        {"progress", static_cast<int64_t>(progress)}});
}

std::string RouteEvent(std::string_view route) {
    return PageMessage({{"eventName", std::string("route")}, {"route", std::string(route)}});
}

std::string UpdateFailure(std::string_view msg) {
    return PageMessage({{"eventName", std::string("update")}, {"msg", std::string(msg)}});
}

}  // namespace tolva::shell
