#pragma once
// Making the install root. A root outside the user's profile (D:\Apps\Kestrove, say)
// would otherwise inherit whatever its drive grants, often "Authenticated Users:
// Modify", and another user of the machine could replace the launcher or a release's
// files; it gets an access list of its own instead.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace kestrove {

// True when the path is the current user's profile folder (profile_folder) or lies
// inside it, judged by where it is on the disk: the deepest folder of the path
// (lexically normalised) that exists, with links followed (final_path), is the
// profile folder, with links followed, or lies below it, component by component.
// False when the profile folder or that folder cannot be resolved.
bool is_inside_profile(const std::filesystem::path& path);

// Makes the install root and every missing folder above it, when the root does not
// exist yet. Inside the user's profile (is_inside_profile of the deepest folder that
// exists) they are made as any folder there: they inherit the profile's access list.
// Outside it, every folder this makes gets private_folder_descriptor's list (the
// user, SYSTEM and Administrators; nothing inherited): the root, and the folders
// above it that did not exist, since one that others could rename would let them put
// another folder in the root's place. A folder that exists (the root, or one above it,
// even one made meanwhile by another program) keeps its access list: setup never
// changes the list of a folder it did not make.
// Fails, with the reason as text, when the root exists but is not a folder ("it is not
// a folder"), when the access list cannot be built ("its access list could not be
// made: " and the system's reason) or when a folder cannot be made (the system's
// reason, os_error_text); then no further folder is made, and none without its list.
Result<void, std::string> make_install_root(const std::filesystem::path& root);

}  // namespace kestrove
