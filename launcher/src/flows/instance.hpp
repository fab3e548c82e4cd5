#pragma once
// One launcher per install root and profile, one setup per root: named mutexes.

#include <filesystem>
#include <string>
#include <string_view>

#include "system/win_handles.hpp"

namespace kestrove {

struct InstanceClaim {
    bool claimed = false;
    KernelHandle handle;  // held while the lock is wanted; none when not claimed or not made
};

// The lock key of a root: its text lower-cased (full Unicode), every character that
// is not an ASCII letter or digit replaced by "_".
std::string instance_key(const std::filesystem::path& root);

// "Local\Kestrove.{role}.{key}.{scope}"
std::string instance_name(const std::filesystem::path& root, std::string_view role, std::string_view scope);

// Claims the named mutex. Not claimed only when another process holds the name;
// a failure to create the mutex counts as claimed (with no handle).
InstanceClaim claim_instance(const std::filesystem::path& root, std::string_view role, std::string_view scope);

}  // namespace kestrove
