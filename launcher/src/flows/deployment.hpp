#pragma once
// The deployment's start at each user's sign-in (--deployment, which a machine-wide
// deployment runs from the machine's Run key): whether it sets Kestrove up for this
// user in the default root, or ends at once. It never replaces, repairs or touches an
// install that is there, whatever its version: the everyday start repairs its own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrove {

// The policy value DeploymentReinstall (REG_DWORD) under Software\Policies\Kestrove
// (UPDATE_POLICY_KEY): 1 sets Kestrove up again for a user who removed it.
inline constexpr const char* DEPLOYMENT_REINSTALL_VALUE = "DeploymentReinstall";

// What the default root holds, for the deployment.
enum class RootFinding {
    Nothing,     // no entry of that name, or an empty folder
    NoInstall,   // neither the launcher nor a release state, and nothing but Kestrove's
                 // names (is_kestrove_root, or only names of the install layout): what an
                 // uninstall that kept the settings leaves, or a setup that stopped early
    Install,     // the installed launcher or a release state, and nothing but Kestrove's
                 // names: an install, working or broken
    OtherFiles,  // a file, or a folder that holds an entry of another program's
                 // (holds_foreign_entries): nothing of Kestrove's goes into it
};

// Reads what the root holds; an entry that cannot be read counts as OtherFiles.
RootFinding find_root(const std::filesystem::path& root);

// True when the user's installed-apps entry names, as its InstallLocation, another
// folder than root (same_file) that holds an install (find_root gives Install): the
// user's own install in a folder of their choosing, whose registrations a setup into
// the default root would take over.
bool installed_elsewhere(const std::filesystem::path& root);

// The administrator's word on setting Kestrove up again for a user who removed it:
// DeploymentReinstall of HKEY_LOCAL_MACHINE, else of HKEY_CURRENT_USER (the machine's
// wins); 1 is yes and 0 no, another value (or type) is ignored with a note for the log.
struct ReinstallPolicy {
    bool reinstall = false;
    std::vector<std::string> notes;
};
ReinstallPolicy read_reinstall_policy();

struct DeploymentFacts {
    RootFinding root = RootFinding::Nothing;
    bool installed_elsewhere = false;  // installed_elsewhere
    bool removed_by_user = false;      // the user's record (removed_by_user)
    bool reinstall_policy = false;     // ReinstallPolicy::reinstall
};

enum class DeploymentDecision {
    SetUp,             // a quiet setup into the default root
    AlreadyInstalled,  // an install is there (RootFinding::Install), or elsewhere
    RemovedByUser,     // the user removed Kestrove and no policy says to set it up again
    OtherFiles,        // the default root holds another program's files
};

// SetUp exactly when the root holds no install (Nothing or NoInstall), the user has none
// elsewhere, and the user has not removed Kestrove, or has but the policy says to set it
// up again.
DeploymentDecision decide_deployment(const DeploymentFacts& facts);

// The one log line of a deployment that ends at once, written only where a folder of
// Kestrove's is at the root (Install or NoInstall): "deployment: already installed" or
// "deployment: removed by the user"; none for SetUp and OtherFiles, and none when
// nothing is there.
std::optional<std::string> deployment_end_line(DeploymentDecision decision, RootFinding root);

}  // namespace kestrove
