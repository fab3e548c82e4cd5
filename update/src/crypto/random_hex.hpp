#pragma once
// Random identifiers from the system's secure random source.

#include <cstddef>
#include <string>

#include "base/result.hpp"

namespace kestrove {

// count random bytes as 2 * count lower-case hexadecimal digits.
Result<std::string, std::string> random_hex(std::size_t count);

}  // namespace kestrove
