#pragma once
// Reading what the stand-in app recorded, and laying out releases that run it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestrove::test {

// One start of the stand-in app, as it recorded it.
struct AppStart {
    std::string folder;                        // the release folder it ran from
    std::string cwd;
    std::vector<std::string> args;
    std::string started_ms;                    // the system clock's milliseconds at its start
    std::map<std::string, std::string> vars;   // KS_ variables; "<unset>" when absent
};

// Every start recorded under the root, in order.
std::vector<AppStart> read_app_starts(const std::filesystem::path& root);

// Puts the stand-in app into root\app-{version} as kestrove.exe, with the behaviour
// lines (see stand_in_app.cpp); gives the release folder.
std::filesystem::path install_stand_in(const std::filesystem::path& root, const std::string& version,
                                       const std::vector<std::string>& behaviour = {});

}  // namespace kestrove::test
