#pragma once
// Creating a file that holds a secret.

#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kestrove::publish {

// Creates path, which must not exist yet, readable and writable by its owner only
// (mode 0600 on POSIX; on Windows the folder's inherited permissions apply), writes
// the bytes and flushes them to the disk. Fails with the system's error text.
Result<void, std::string> write_new_secret_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrove::publish
