#pragma once
// Reading the services' JSON answers into the few members the clients use, with descriptions of
// what was wrong that end up after "Failed to parse response: " and the like.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "transcription/http_client.h"

namespace zonvo {

// The body of a response as JSON: fails when the body could not be read to its end, is not JSON
// or has a member given twice.
Result<Json> response_json(const HttpResponse& response);

// A member that must be there, of the given kind ("missing field `text`", "invalid type: ...").
Result<std::string> required_string(const Json& object, std::string_view key);
Result<const Json*> required_array(const Json& object, std::string_view key);
Result<const Json*> required_object(const Json& object, std::string_view key);
Result<double> required_number(const Json& object, std::string_view key);
// Missing and null both mean absent; any other non-string is an error.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key);
// The value itself must be an object.
Status expect_object(const Json& value);

}  // namespace zonvo
