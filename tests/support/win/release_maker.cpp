#include "release_maker.hpp"

#include "crypto/sha256_file.hpp"
#include "process_runner.hpp"
#include "signing.hpp"
#include "temp_root.hpp"
#include "zip_writer.hpp"

namespace kestrove::test {

MadeRelease make_release(const ReleaseRecipe& recipe) {
    // The behaviour file and the launcher pair go in only when the recipe asks for them, so a
    // plain recipe gives a package with just kestrove.exe.
    std::vector<ZipTestEntry> entries;
    entries.push_back({"kestrove.exe", read_text(programs_dir() / "stand_in_app.exe"), true});
    std::string behaviour;
    for (const std::string& line : recipe.behaviour) behaviour += line + "\n";
    if (!behaviour.empty()) entries.push_back({"stand-in.txt", behaviour, true});
    if (recipe.launcher_answer) {
        entries.push_back({"launcher.exe", read_text(programs_dir() / "fake_launcher.exe"), true});
        entries.push_back({"launcher.exe.answer", "print=" + *recipe.launcher_answer + "\n", false});
    }
    const TempRoot scratch("package");
    const auto package = scratch / "package.zip";
    write_zip(package, entries);

    MadeRelease made;
    made.package_name = "kestrove-" + recipe.version + "-full.zip";
    // Size, digest and served bytes all come from this one file, so they agree with each other.
    made.package_bytes = read_text(package);
    // Fields the recipe doesn't name keep the values of typical_manifest.
    Manifest manifest = typical_manifest();
    manifest.channel = recipe.channel;
    manifest.sequence = recipe.sequence;
    manifest.version = recipe.version;
    manifest.launcher = recipe.launcher;
    manifest.min_launcher = recipe.min_launcher;
    manifest.rollout = recipe.rollout;
    const auto digest = sha256_file(package);
    manifest.files = {PackageFile{"full", made.package_name, made.package_bytes.size(), digest ? digest->sha256 : ""}};
    // The signature covers the manifest text, so every field has to be set before this.
    made.release = sign_release(manifest_text(manifest), dev_seed("main"), "main");
    return made;
}

// For channel "stable" and version 1.2.3 the envelope is at /api/v1/updates/windows-x64/stable and
// the package at /api/v1/updates/windows-x64/stable/1.2.3/kestrove-1.2.3-full.zip.
void serve_release(TestHttpServer& server, const MadeRelease& made, const std::string& channel) {
    const std::string base = "/api/v1/updates/windows-x64/" + channel;
    server.route(base, Answer{200, release_to_json(made.release)});
    Answer package{200, made.package_bytes};
    package.honour_range = true;
    const auto manifest = parse_manifest(made.release.manifest);
    server.route(base + "/" + manifest->version + "/" + made.package_name, package);
}

void place_release(const std::filesystem::path& folder, const MadeRelease& made, const std::string& channel) {
    // The package goes first, so an envelope found here already has its package beside it.
    write_text(folder / made.package_name, made.package_bytes);
    write_text(folder / (channel + ".json"), release_to_json(made.release));
}

}  // namespace kestrove::test
