#pragma once
// One launcher per install root and profile, one setup per root: named mutexes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "system/win_handles.hpp"

namespace kestrove {

// A lock that was made: claimed here, or held by another process.
struct InstanceClaim {
    bool claimed = false;
    KernelHandle handle;  // held while the lock is wanted; none when not claimed
};

// The lock key of a root: its text lower-cased (full Unicode), every character that
// is not an ASCII letter or digit replaced by "_".
std::string instance_key(const std::filesystem::path& root);

// Windows refuses object names longer than MAX_PATH characters (the mutex is then not
// made at all); names are kept to this many UTF-16 units.
inline constexpr std::size_t MAX_INSTANCE_NAME = 259;

// "Local\Kestrove.{role}.{key}.{scope}" where that fits in MAX_INSTANCE_NAME (the name
// every launcher has used); for a longer root or scope "Local\Kestrove.{role}.sha256-{64
// lower-case hex digits of SHA-256 of "{key}.{scope}"}", so a long root keeps its lock.
std::string instance_name(const std::filesystem::path& root, std::string_view role, std::string_view scope);

// Claims the named mutex. Not claimed when another process holds it. Fails when the
// mutex cannot be made or opened, so that no caller runs on unlocked: "the lock {name}
// cannot be made: {system's text}", with "(another kind of object has that name)"
// when one does (an event or a semaphore, say), or access to it is denied.
[[nodiscard]] Result<InstanceClaim, std::string> claim_instance(const std::filesystem::path& root,
                                                                std::string_view role, std::string_view scope);

}  // namespace kestrove
