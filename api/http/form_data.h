// The parameters of header values and multipart/form-data bodies (included
// by the server only). Parameters are read as HTTP writes them: a name
// without case, "=", then a token or a quoted string whose backslash escapes
// are undone; a ";" or a name inside quotes is text of the value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http/http.h"

namespace tolva::api::detail {

struct ParameterizedValue {
    std::string item;  // what comes before the first ";" ("form-data"), trimmed
    // Names in lower case, in order, each once.
    std::vector<std::pair<std::string, std::string>> params;
    // The value of the parameter named `name` (lower case); nothing when absent.
    const std::string* param(std::string_view name) const;
};

// "item; name=value; name2=\"quoted\"": nothing when malformed (an unclosed
// quote, a value that is neither token nor quoted string, text after a
// quoted string) or when a parameter is named twice, whose meaning would
// depend on which one a reader takes.
std::optional<ParameterizedValue> ParseParameterized(std::string_view value);

// A multipart/form-data body into its parts, keyed by their names (each
// part's Content-Disposition is "form-data" with a name); false when it is
// malformed or has no part.
bool ParseMultipart(std::string_view body, std::string_view boundary,
                    std::multimap<std::string, UploadedFile>& files);
// The same, taking the body: the largest part keeps its buffer (an upload
// is held once, not once in the body and once in its part). Parsed, the
// body is left empty; refused, as it was.
bool SplitMultipart(std::string&& body, std::string_view boundary,
                    std::multimap<std::string, UploadedFile>& files);

}  // namespace tolva::api::detail
