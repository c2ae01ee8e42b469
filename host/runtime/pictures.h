// Display pictures of the 4GL: @n (numbers), @s (strings), @d (dates), @t (times),
// @p / @k (patterns), @e (scientific). A picture is given with or without its leading @.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The number of characters a value formatted with the picture takes; 0 for a picture that
// cannot be read.
uint32_t PictureWidth(std::string_view picture);

}  // namespace host
