#pragma once
#include <cstddef>
#include <string_view>

namespace zonvo {

// Length in Unicode scalar values of UTF-8 text: every byte that does not continue a character
// starts one.
inline std::size_t count_characters(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
    }
    return n;
}

}  // namespace zonvo
