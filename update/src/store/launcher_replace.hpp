#pragma once
// The launcher's replacement of itself by a newer one that a release carries.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kestrove {

// How long a new launcher may take to answer --generation, and how often to look.
inline constexpr std::chrono::milliseconds GENERATION_LIMIT{10000};
inline constexpr std::chrono::milliseconds GENERATION_POLL{50};

// Asks new_launcher for its generation (running it with --generation) and, when it
// answers with expected, sets root\Kestrove.exe aside as root\Kestrove.exe.old
// (replacing an earlier one) and copies new_launcher, flushed to the disk, in its
// place. new_launcher itself stays where it is.
// Fails with a message for the user: "the package has no launcher", "the new launcher
// does not start: {error}", "the new launcher did not answer" (still running at the
// limit; it is terminated), "the new launcher gave no generation ({output})", "the
// packaged launcher says generation {generation}, the manifest {expected}", "moving
// the old launcher aside: {error}" or "copying the new launcher: {error}" (the old
// launcher is then put back as far as possible). Before the move the installed
// launcher is untouched.
[[nodiscard]] Result<void, std::string> put_launcher_in_place(const std::filesystem::path& root,
                                                              const std::filesystem::path& new_launcher,
                                                              std::uint32_t expected,
                                                              std::chrono::milliseconds limit = GENERATION_LIMIT,
                                                              std::chrono::milliseconds poll = GENERATION_POLL);

// Runs program with --generation and reads its answer (read_generation_answer) once it
// has ended, within limit. Fails with "does not start: {error}", "did not answer"
// (still running at the limit; it is terminated), "gave no generation ({output})" or
// "could not be asked: {error}" (another failure of the system's).
[[nodiscard]] Result<std::uint32_t, std::string> ask_generation(const std::filesystem::path& program,
                                                                std::chrono::milliseconds limit = GENERATION_LIMIT,
                                                                std::chrono::milliseconds poll = GENERATION_POLL);

// How writing a launcher into the root failed: before the installed launcher was set
// aside (it is untouched), or after (it is back in place as far as possible).
struct LauncherWriteFailure {
    bool setting_aside = false;  // the installed launcher could not be kept aside
    std::string text;            // the system's text
};

// Makes a copy of the file launcher root\Kestrove.exe so that, whenever the process or
// the machine stops, Kestrove.exe is a whole launcher, old or new: launcher is copied
// and flushed as root\Kestrove.exe.new; the installed launcher is copied, flushed, to
// root\Kestrove.exe.old (replacing an earlier one); then the new file replaces
// Kestrove.exe in one move. Only where the installed launcher cannot be replaced in
// place (it is the running program: Windows renames a running program but does not
// delete it) is it moved to Kestrove.exe.old and the new one moved in right after.
// Both copies go 64 KiB at a time: a launcher of any size is never held in memory.
// On failure the scratch file is removed.
[[nodiscard]] Result<void, LauncherWriteFailure> write_launcher_file(const std::filesystem::path& root,
                                                                     const std::filesystem::path& launcher);

// Moves root\Kestrove.exe.old back over root\Kestrove.exe. Fails with "no old
// launcher kept" when there is none, or with the system's text of the failed move.
[[nodiscard]] Result<void, std::string> put_old_launcher_back(const std::filesystem::path& root);

// What a launcher's standard output says in answer to --generation.
struct GenerationAnswer {
    std::string text;                        // the output trimmed of Unicode white space; empty when not UTF-8
    std::optional<std::uint32_t> generation; // from "kestrove-launcher {digits}" (digits may follow a "+")
};
GenerationAnswer read_generation_answer(std::string_view output);

}  // namespace kestrove
