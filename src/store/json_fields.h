#pragma once
// Small conversions between the records' optional fields and JSON.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "store/sqlite_connection.h"

namespace zonvo {

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

inline std::optional<std::string> optional_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::string>();
}

inline std::optional<std::int64_t> optional_int(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return value.get<std::int64_t>();
}

// A command's reply from a database result: the value, or the error's display text.
template <class T>
Result<Json> reply_json(DbResult<T> result) {
    if (!result) return fail(result.error().text);
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(std::move(*result));
    }
}

}  // namespace zonvo
