#pragma once
// The id an install's field reports of one version carry.
//
// It is the first 16 lower-case hexadecimal digits of SHA-256 of the UTF-8 text
// "{install id}:{version}" (the canonical version): one install reports each version
// under one id, and the ids of its reports of two versions cannot be linked to each
// other or to the install id.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/version.hpp"

namespace kestrove {

inline constexpr std::size_t REPORT_ID_DIGITS = 16;

// The report id of the install id for the version.
std::string report_id(std::string_view install_id, const Version& version);

}  // namespace kestrove
