#include "flows/deployment.hpp"

#include <windows.h>

#include <system_error>

#include "base/text.hpp"
#include "flows/install_root.hpp"
#include "flows/registration.hpp"
#include "flows/update_ring.hpp"
#include "store/layout.hpp"
#include "store/root_mark.hpp"
#include "system/os.hpp"
#include "win/file_identity.hpp"
#include "win/registry.hpp"

namespace kestrove {

RootFinding find_root(const std::filesystem::path& root) {
    std::error_code ec;
    const auto status = std::filesystem::status(root, ec);
    if (status.type() == std::filesystem::file_type::not_found) return RootFinding::Nothing;
    if (ec || status.type() != std::filesystem::file_type::directory) return RootFinding::OtherFiles;
    if (holds_foreign_entries(root)) return RootFinding::OtherFiles;
    if (entry_exists(launcher_path(root)) || holds_kestrove_state(root)) return RootFinding::Install;
    const bool empty = std::filesystem::is_empty(root, ec);
    if (ec) return RootFinding::OtherFiles;
    return empty ? RootFinding::Nothing : RootFinding::NoInstall;
}

bool installed_elsewhere(const std::filesystem::path& root) {
    const auto entry = open_key(HKEY_CURRENT_USER, UNINSTALL_KEY, KEY_QUERY_VALUE);
    if (!entry) return false;
    const std::optional<std::string> location = read_string_value(entry->get(), "InstallLocation");
    if (!location || location->empty()) return false;
    const std::filesystem::path folder = path_from_utf8(*location);
    return !same_file(folder, root) && find_root(folder) == RootFinding::Install;
}

ReinstallPolicy read_reinstall_policy() {
    ReinstallPolicy policy;
    look_in_policies(DEPLOYMENT_REINSTALL_VALUE, [&](HKEY key, const std::string& where) {
        const auto value = read_dword_value(key, DEPLOYMENT_REINSTALL_VALUE);
        if (!value && value.error().kind == RegistryError::Kind::Missing) return false;
        if (value && (*value == 0 || *value == 1)) {
            policy.reinstall = *value == 1;
            policy.notes.push_back("deployment reinstall " + std::string(policy.reinstall ? "on" : "off") +
                                   " (policy " + where + ")");
            return true;
        }
        policy.notes.push_back("policy " + where + " ignored: not a REG_DWORD of 0 or 1");
        return false;
    });
    return policy;
}

DeploymentDecision decide_deployment(const DeploymentFacts& facts) {
    switch (facts.root) {
        case RootFinding::Install: return DeploymentDecision::AlreadyInstalled;
        case RootFinding::OtherFiles: return DeploymentDecision::OtherFiles;
        case RootFinding::Nothing:
        case RootFinding::NoInstall: break;
    }
    if (facts.installed_elsewhere) return DeploymentDecision::AlreadyInstalled;
    if (facts.removed_by_user && !facts.reinstall_policy) return DeploymentDecision::RemovedByUser;
    return DeploymentDecision::SetUp;
}

std::optional<std::string> deployment_end_line(DeploymentDecision decision, RootFinding root) {
    if (root != RootFinding::Install && root != RootFinding::NoInstall) return std::nullopt;
    if (decision == DeploymentDecision::AlreadyInstalled) return "deployment: already installed";
    if (decision == DeploymentDecision::RemovedByUser) return "deployment: removed by the user";
    return std::nullopt;
}

}  // namespace kestrove
