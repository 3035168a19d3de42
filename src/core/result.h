#pragma once
// Errors are values: a result holds the value or the text the command replies.
#include <expected>
#include <string>
#include <utility>

namespace zonvo {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

inline Status ok() { return {}; }

}  // namespace zonvo
