#pragma once
// Removing a file or a folder with everything in it, without ever leaving it.

#include <filesystem>

namespace kestrove {

// Removes path: a folder with everything in it, anything else as a file. Links and
// junctions (reparse points) are removed themselves and never followed, so nothing
// outside path is touched. Read-only files are made writable first. Best effort:
// whatever cannot be removed (a file in use) stays and the rest goes.
void remove_tree(const std::filesystem::path& path);

}  // namespace kestrove
