#pragma once
// Creating a file that holds a secret.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#ifdef _WIN32
#include "system/win_handles.hpp"
#endif

namespace kestrove::publish {

// Creates path, which must not exist yet, readable and writable by its owner only
// (mode 0600 on POSIX; on Windows owner_only_descriptor), writes the bytes and
// flushes them to the disk. Fails with the system's error text.
Result<void, std::string> write_new_secret_file(const std::filesystem::path& path, std::string_view bytes);

#ifdef _WIN32
// The security descriptor that secret files are created with: a protected access list
// that allows the current user, and nobody else, full access ("D:P(A;;FA;;;{the
// user's SID})"). The caller owns it. Fails with the system's text.
Result<LocalMemory, std::string> owner_only_descriptor();
#endif

}  // namespace kestrove::publish
