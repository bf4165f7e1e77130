// The guide template, kept in a file of its own because it is prose. Private to the core library:
// guide.hpp is its public face.
#pragma once

#include <string_view>

namespace fernwick_core::guide::detail {

extern const std::string_view guide_template;

}  // namespace fernwick_core::guide::detail
