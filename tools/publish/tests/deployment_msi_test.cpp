/*
 * Tests the msi command and the functions under it, from reading a version and fixing a package's
 * summary to the finished, signed file. Publisher lays out a temporary root with a setup program
 * and an output folder and runs the command there; table, properties, row and summary then turn
 * msiinfo's text into values to compare. The refusal cases need no outside tools, while the tests
 * that build a package are left out on Windows and skipped where the tools are absent. PATH and TZ
 * belong to the whole process, so a test that changes one puts it back before an assertion can end
 * the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compound_summary.hpp"
#include "deployment_source.hpp"
#include "fake_signer.hpp"
#include "folder_tree.hpp"
#include "system/os.hpp"
#include "temp_root.hpp"
#include "test_authority.hpp"
#include "tool_run.hpp"
#include "windows_program_bytes.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;
using test::folder_tree;
using test::read_text;
using test::TempRoot;
using test::write_text;

// The accepted texts include the upper limits themselves, 255.255.65535, and the refused ones go
// one past each limit in turn. Too few or too many parts, a leading zero, a sign, a suffix and a
// number too large for 32 bits are refused as well, and an accepted version must give back the
// text it was read from.
TEST(PublishMsiVersion, TakesThreeNumbersWithinWindowsInstallersLimits) {
    const std::map<std::string, std::optional<std::string>> cases = {
        {"1.4.0", "1.4.0"},         {"0.0.0", "0.0.0"},       {"255.255.65535", "255.255.65535"},
        {"256.0.0", std::nullopt},  {"1.256.0", std::nullopt}, {"1.0.65536", std::nullopt},
        {"1.4", std::nullopt},      {"1.4.0.1", std::nullopt}, {"1.4.0-beta.1", std::nullopt},
        {"01.4.0", std::nullopt},   {"1..0", std::nullopt},    {"", std::nullopt},
        {"1.4.x", std::nullopt},    {"+1.4.0", std::nullopt},  {"99999999999.0.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto version = parse_msi_version(text);
        EXPECT_EQ(version.ok(), expected.has_value()) << text;
        // Both sides are tested because the EXPECT above does not stop the loop: on a mismatch one
        // of the two holds no value to read.
        if (version && expected) EXPECT_EQ(version->text(), *expected);
        // Whatever is wrong with the text, the message has to show the expected form, even for the
        // empty string.
        if (!version) EXPECT_NE(version.error().find("major.minor.build"), std::string::npos) << version.error();
    }
}

TEST(PublishMsiSummary, RefusesWhatIsNoCompoundFileWithItsReason) {
    const FixedSummary fixed{"{00000000-0000-0000-0000-000000000000}", filetime_from_unix(0)};
    // The length is given because the bytes are zeros, which a plain literal would end at.
    // Replacing eight bytes by eight keeps the string at 512, so this case has a whole header and
    // fails only later, at the table chain.
    std::string header(512, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    header[0x1E] = 9;
    header[0x20] = 6;
    header[0x2C] = 1;  // one table sector, which the file does not hold
    // The 4096 bytes of x are longer than the header below, so their refusal comes from what they
    // contain and not from being too short.
    const std::map<std::string, std::string> cases = {
        {"", "not a compound file"},
        {std::string(4096, 'x'), "not a compound file"},
        {header, "a damaged table chain"},
    };
    for (const auto& [bytes, reason] : cases) {
        const auto result = with_fixed_summary(bytes, fixed);
        // An ASSERT, since the next line reads the error, which is there only when the call
        // failed.
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(reason), std::string::npos) << result.error();
    }
}

// Both programs are needed: wixl builds the package and msiinfo reads it back for the checks.
bool have_msi_tools() { return find_program("wixl").ok() && find_program("msiinfo").ok(); }
constexpr const char* NO_MSI_TOOLS = "wixl or msiinfo is not on PATH (scripts/deps installs wixl and msitools)";

// A setup program and a folder for the MSIs; runs of the msi command.
struct Publisher {
    // Stays the first member: the two paths below are initialised from it, and members are built
    // in the order they are declared.
    TempRoot root{"deployment-msi"};
    fs::path setup = root / "setup" / "Kestrove.exe";
    fs::path out_folder = root / "out";

    Publisher() {
        write_text(setup, test::windows_x64_program("the setup program"));
        // The command refuses a target whose folder is not there, so the output folder has to
        // exist before the first run.
        fs::create_directories(out_folder);
    }

    // The options in more follow the fixed arguments in the order given. A null setup_file means
    // the setup program made by the constructor; a test passes its own path to try another file.
    ToolRun msi(const fs::path& out, const std::vector<std::string>& more, const fs::path* setup_file = nullptr) const {
        std::vector<std::string> args = {"msi", "--setup-file", p(setup_file ? *setup_file : setup), "--out", p(out)};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    }
};

// Runs bad inputs through the command and compares the whole root after each. Off Windows it goes
// on to a build that fails halfway and to a dry run, which must both leave the earlier MSI
// untouched.
TEST(PublishMsi, RefusalsLeaveNothingBehind) {
    Publisher publisher;
    const fs::path msi = publisher.out_folder / "kestrove-deployment.msi";
    // A file already stands at the target, so a refusal that removed or emptied it would show, as
    // well as one that left something new.
    write_text(msi, "the MSI published before");
    const fs::path script = publisher.root / "setup" / "setup.cmd";
    write_text(script, "@echo off\r\n");
    const fs::path x86 = publisher.root / "setup" / "x86.exe";
    // The extra argument makes this a 32-bit program, so it is refused for its machine type while
    // the script above is refused for being no program at all.
    write_text(x86, test::windows_x64_program("32-bit", 0x14C));
    // Only the path is made; no file is ever written there.
    const fs::path missing = publisher.root / "setup" / "missing.exe";

    struct Case {
        std::vector<std::string> args;
        // Null stands for the Publisher's own setup program. The other cases point at the local
        // paths above, which outlive the list.
        const fs::path* setup;
        fs::path out;
        std::string reason;
    };
    const fs::path folder_missing = publisher.root / "no such folder" / "a.msi";
    // Each case has one fault, so the reason found is the one meant. The server's value ends up
    // between double quotes in the Run command and passes through the package source on the way: a
    // quote would end the argument, square brackets name an installer property, $(var.x) is a
    // preprocessor variable and "/> closes an XML element. For the choices, sdx holds an unknown
    // letter and ss a repeated one.
    const std::vector<Case> cases = {
        {{"--version", "1.4.0"}, &missing, msi, "is not a file"},
        {{"--version", "1.4.0"}, &script, msi, "is not a 64-bit Windows program"},
        {{"--version", "1.4.0"}, &x86, msi, "a 32-bit Windows program"},
        {{"--version", "1.4.0-beta.1"}, nullptr, msi, "the version 1.4.0-beta.1 is not three numbers"},
        {{"--version", "1.300.0"}, nullptr, msi, "not a number within its part's limit"},
        {{"--version", "1.4.0"}, nullptr, folder_missing, "is not there"},
        {{"--version", "1.4.0"}, nullptr, publisher.out_folder, "is a folder"},
        {{"--version", "1.4.0", "--server", "https://x.example/\" --root \"C:\\evil"}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "https://x.example/a b"}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "https://x.example/\\"}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "https://x.example/[ProgramFilesFolder]"}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "https://x.example/$(var.x)"}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "https://x.example/\"/><Property Id=\"ALLUSERS\" Value=\"\""}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "https://bücher.example"}, nullptr, msi, "--server"},
        {{"--version", "1.4.0", "--server", "ftp://x.example"}, nullptr, msi, "is not an http or https URL"},
        {{"--version", "1.4.0", "--server", "https://"}, nullptr, msi, "is not an http or https URL"},
        {{"--version", "1.4.0", "--channel", "beta\" --server \"http://evil"}, nullptr, msi, "is not a channel's name"},
        {{"--version", "1.4.0", "--channel", ".hidden"}, nullptr, msi, "is not a channel's name"},
        {{"--version", "1.4.0", "--channel", ""}, nullptr, msi, "is not a channel's name"},
        {{"--version", "1.4.0", "--choose", "sdx"}, nullptr, msi, "is not a set of choices"},
        {{"--version", "1.4.0", "--choose", "ss"}, nullptr, msi, "is not a set of choices"},
        {{"--version", "1.4.0", "--choose", ""}, nullptr, msi, "is not a set of choices"},
    };
    // Taken once all the input files are written, since files made later would count as a
    // difference.
    const auto before = test::folder_contents(publisher.root.path());
    for (const Case& c : cases) {
        const ToolRun refused = publisher.msi(c.out, c.args, c.setup);
        EXPECT_EQ(refused.code, EXIT_FAILED) << c.reason << ": " << refused.out;
        EXPECT_NE(refused.err.find(c.reason), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("; nothing written\n"), std::string::npos) << refused.err;
        // Compared inside the loop, so the message names the case that changed something and not
        // just the last one.
        EXPECT_EQ(test::folder_contents(publisher.root.path()), before) << c.reason;
    }

#ifndef _WIN32
    // A failing build: wixl's words quoted, no scratch left, the published MSI as it was.
    if (!have_msi_tools()) GTEST_SKIP() << NO_MSI_TOOLS;
    // This folder goes in front of the old PATH, so its wixl is found before the real one while
    // the shell and other programs are still found.
    const fs::path tools = publisher.root / "failing tools";
    // The script writes to its fourth argument, where the command has to pass the output path. It
    // leaves a partial file before it fails, so there is something to clean up.
    write_text(tools / "wixl", "#!/bin/sh\necho 'half a package' > \"$4\"\necho 'wixl: Cannot parse the source' >&2\nexit 1\n");
    // A file written as text is not executable, and the search of PATH would pass over it.
    fs::permissions(tools / "wixl", fs::perms::owner_all);
    // Copied into a string because setenv may change or free what getenv points to, and the old
    // value is needed again after the run.
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (p(tools) + ":" + path).c_str(), 1);
    const ToolRun failed = publisher.msi(msi, {"--version", "1.4.0"});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(failed.code, EXIT_FAILED);
    EXPECT_NE(failed.err.find("cannot build the MSI: wixl ended with exit code 1 and it printed \"wixl: Cannot parse the source\""),
              std::string::npos)
        << failed.err;
    // The partial package would appear here as a second name if it had been left beside the
    // target.
    EXPECT_EQ(folder_tree(publisher.out_folder), std::vector<std::string>{"kestrove-deployment.msi"});
    EXPECT_EQ(read_text(msi), "the MSI published before");

    // The dry run checks and says what it would write, writing nothing.
    const ToolRun dry = publisher.msi(msi, {"--version", "1.4.0", "--channel", "beta", "--dry-run"});
    EXPECT_EQ(dry.code, EXIT_OK) << dry.err;
    // The ProductCode is computed from the version alone, so the dry run can name it without
    // building anything.
    EXPECT_NE(dry.out.find("would write " + p(msi) + ": Kestrove (machine-wide deployment) 1.4.0, ProductCode " +
                           deployment_product_code(*parse_msi_version("1.4.0"))),
              std::string::npos)
        << dry.out;
    // The line break straight after "beta" shows that nothing follows: the server and the choices
    // were not given and add nothing to the command.
    EXPECT_NE(dry.out.find("--deployment --channel \"beta\"\n"), std::string::npos) << dry.out;
    EXPECT_EQ(read_text(msi), "the MSI published before");
    EXPECT_EQ(folder_tree(publisher.out_folder), std::vector<std::string>{"kestrove-deployment.msi"});
#endif
}

#ifndef _WIN32
using test::have_signing_tools;
using test::Ran;
using test::run_command;
using test::TestAuthority;


// A table of the package as msiinfo exports it: its rows, each its columns (the three
// header lines left out).
std::vector<std::vector<std::string>> table(const fs::path& msi, const std::string& name) {
    // A failed export is recorded but does not stop the test here; the missing rows then make the
    // callers' at() calls throw, which gtest reports as a failure.
    const Ran exported = run_command("msiinfo", {"export", path_to_utf8(msi), name});
    EXPECT_EQ(exported.code, 0) << exported.output;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(exported.output);
    std::string line;
    // The body is empty because the condition does the reading. It also ends early when the output
    // has fewer than three lines.
    for (int skipped = 0; skipped < 3 && std::getline(lines, line); ++skipped) {
    }
    while (std::getline(lines, line)) {
        // Without this a carriage return would stay on the last column and spoil comparisons with
        // it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> columns;
        std::size_t start = 0;
        // Splits at each tab and keeps empty columns, so positions stay those of the table: a,
        // tab, tab, b gives "a", "" and "b".
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            columns.push_back(line.substr(start, tab - start));
        }
        // What follows the last tab is a column too; a line without tabs becomes a single column.
        columns.push_back(line.substr(start));
        rows.push_back(std::move(columns));
    }
    return rows;
}

// The Property table as a map.
std::map<std::string, std::string> properties(const fs::path& msi) {
    std::map<std::string, std::string> values;
    // at() throws on a row with fewer than two columns, so output of another shape fails the test
    // instead of passing as an empty value.
    for (const auto& row : table(msi, "Property")) values[row.at(0)] = row.at(1);
    return values;
}

// The row whose first column is key; empty when there is none.
std::vector<std::string> row(const std::vector<std::vector<std::string>>& rows, const std::string& key) {
    // Returns a copy, so it can be called on a table that lives only for that expression. When
    // nothing matches, a caller's at() throws on the empty row, which fails the test.
    for (const auto& r : rows) {
        if (!r.empty() && r[0] == key) return r;
    }
    return {};
}

// A line of msiinfo suminfo ("Template: x64;1033"), its text after the name.
std::string summary(const fs::path& msi, const std::string& name) {
    const Ran info = run_command("msiinfo", {"suminfo", path_to_utf8(msi)});
    EXPECT_EQ(info.code, 0) << info.output;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        // The two added characters are the colon and the space: for Template, 8 letters, the text
        // from position 10 on is "x64;1033". A name that is not listed gives an empty string.
        if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
    }
    return {};
}


// Builds one package with all three options and checks its tables column by column, then unpacks
// it, and last builds one without the options to compare. Columns are counted from 0, the row's
// key being column 0.
TEST(PublishMsi, TheTablesInstallTheSetupFileAndTheRunValueForTheMachine) {
    if (!have_msi_tools()) GTEST_SKIP() << NO_MSI_TOOLS;
    Publisher publisher;
    const fs::path msi = publisher.out_folder / "kestrove-deployment.msi";
    // The ampersand in the server's address has a meaning in XML, the form wixl reads. The SERVER
    // property further down must hold it again as a plain character.
    const ToolRun made = publisher.msi(msi, {"--version", "1.4.0", "--server", "https://updates.example.com/k?a=1&b=2",
                                             "--channel", "beta", "--choose", "sdw"});
    ASSERT_EQ(made.code, EXIT_OK) << made.err;
    EXPECT_EQ(folder_tree(publisher.out_folder), std::vector<std::string>{"kestrove-deployment.msi"});

    // For the machine, x64, compressed into the package.
    EXPECT_EQ(summary(msi, "Template"), "x64;1033");
    EXPECT_EQ(summary(msi, "Source"), "2 (2)");
    // The lowest Windows Installer version that may open the package, times one hundred: 500 is
    // 5.0. msiinfo prints the number again in hexadecimal.
    EXPECT_EQ(summary(msi, "Version"), "500 (1f4)");
    const auto values = properties(msi);
    EXPECT_EQ(values.at("ALLUSERS"), "1");
    EXPECT_EQ(values.at("ProductName"), "Kestrove (machine-wide deployment)");
    EXPECT_EQ(values.at("ProductVersion"), "1.4.0");
    EXPECT_EQ(values.at("Manufacturer"), "Kestrove");
    EXPECT_EQ(values.at("UpgradeCode"), std::string(DEPLOYMENT_UPGRADE_CODE));
    EXPECT_EQ(values.at("ProductCode"), deployment_product_code(*parse_msi_version("1.4.0")));
    // The code printed for the administrator has to be the one inside the package, so it is
    // compared with the table's value and not with a second calculation.
    EXPECT_NE(made.out.find("ProductCode: " + values.at("ProductCode") + "\n"), std::string::npos) << made.out;
    // The properties' defaults, which an administrator's install passes on.
    EXPECT_EQ(values.at("SERVER"), "https://updates.example.com/k?a=1&b=2");
    EXPECT_EQ(values.at("CHANNEL"), "beta");
    EXPECT_EQ(values.at("CHOICES"), "sdw");
    // These are the properties the installer hands on to its elevated part. The list is compared
    // whole, so a further public property means changing this line too.
    EXPECT_EQ(values.at("SecureCustomProperties"), "CHANNEL;CHOICES;SERVER;WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED");

    // The setup file in Program Files (64-bit)\Kestrove Deployment, the Run value in HKLM
    // (root 2), both in 64-bit components (attribute 256).
    const auto directories = table(msi, "Directory");
    EXPECT_EQ(row(directories, "ProgramFiles64Folder").at(1), "TARGETDIR");
    const auto folder = row(directories, "DeploymentFolder");
    EXPECT_EQ(folder.at(1), "ProgramFiles64Folder");
    EXPECT_EQ(folder.at(2), "Kestrove Deployment");
    const auto file = row(table(msi, "File"), "DeploymentSetupFile");
    // The name is eight letters and a three-letter extension, so the column holds it alone,
    // without a separate short name before it.
    EXPECT_EQ(file.at(2), "Kestrove.exe");
    EXPECT_EQ(file.at(3), std::to_string(fs::file_size(publisher.setup)));
    const auto registry = table(msi, "Registry");
    // An ASSERT because the lines below index the first row; it also shows that the package writes
    // one registry value and no more.
    ASSERT_EQ(registry.size(), 1u);
    EXPECT_EQ(registry[0].at(1), "2");
    EXPECT_EQ(registry[0].at(2), "Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    EXPECT_EQ(registry[0].at(3), "Kestrove Deployment");
    // The installer puts the installed path and the three option properties in place of the
    // brackets. There is no space between them because each option brings its own leading one:
    // with only the channel set to beta the command ends in --deployment --channel "beta".
    EXPECT_EQ(registry[0].at(4),
              "\"[#DeploymentSetupFile]\" --deployment[KestroveServerOption][KestroveChannelOption][KestroveChoicesOption]");
    for (const auto& component : table(msi, "Component")) {
        // The other attribute bits are left open; only the 64-bit one has to be set.
        EXPECT_EQ(std::stoi(component.at(3)) & 256, 256) << component.at(0);
        EXPECT_EQ(component.at(2), "DeploymentFolder") << component.at(0);
    }
    // Each option made only when its property is set, before the costing.
    const auto actions = table(msi, "CustomAction");
    const auto sequence = table(msi, "InstallExecuteSequence");
    for (const auto& [action, holder, target, property] :
         std::vector<std::array<std::string, 4>>{{"KestroveSetServerOption", "KestroveServerOption", " --server \"[SERVER]\"", "SERVER"},
                                                 {"KestroveSetChannelOption", "KestroveChannelOption", " --channel \"[CHANNEL]\"", "CHANNEL"},
                                                 {"KestroveSetChoicesOption", "KestroveChoicesOption", " --choose \"[CHOICES]\"", "CHOICES"}}) {
        const auto custom = row(actions, action);
        // The mask keeps the basic type and drops the scheduling flags above it: 307, which is 256
        // + 51, would also count as 51.
        EXPECT_EQ(std::stoi(custom.at(1)) & 0x3F, 51) << action;  // sets a property
        EXPECT_EQ(custom.at(2), holder);
        EXPECT_EQ(custom.at(3), target);
        const auto step = row(sequence, action);
        // The condition is the bare property name, which holds when the property is not empty. An
        // unset option thus leaves its holder empty and adds nothing to the command.
        EXPECT_EQ(step.at(1), property);
        // Compared as numbers, since as text "1000" would sort before "800".
        EXPECT_LT(std::stoi(step.at(2)), std::stoi(row(sequence, "CostInitialize").at(2)));
    }
    // A newer version replaces this one, an older one does not install over it.
    const auto upgrades = table(msi, "Upgrade");
    // One row finds older versions to replace, the other finds newer ones, which the launch
    // condition below then refuses.
    ASSERT_EQ(upgrades.size(), 2u);
    for (const auto& upgrade : upgrades) EXPECT_EQ(upgrade.at(0), std::string(DEPLOYMENT_UPGRADE_CODE));
    // Three columns mean the row is there; row returns an empty one when the action is missing.
    EXPECT_EQ(row(sequence, "RemoveExistingProducts").size(), 3u);
    EXPECT_EQ(row(table(msi, "LaunchCondition"), "NOT WIX_DOWNGRADE_DETECTED").size(), 2u);

    // The file in the package is the setup file.
    const fs::path extracted = publisher.root / "extracted";
    fs::create_directories(extracted);
    const Ran extract = run_command("msiextract", {"-C", p(extracted), p(msi)});
    ASSERT_EQ(extract.code, 0) << extract.output;
    EXPECT_EQ(read_text(extracted / "Kestrove Deployment" / "Kestrove.exe"), read_text(publisher.setup));

    // Without the options no property is set: the Run command carries none of them.
    const fs::path bare = publisher.out_folder / "bare.msi";
    ASSERT_EQ(publisher.msi(bare, {"--version", "1.4.0"}).code, EXIT_OK);
    const auto bare_values = properties(bare);
    // The property has to be absent altogether, not present with an empty value.
    for (const char* property : {"SERVER", "CHANNEL", "CHOICES"}) EXPECT_EQ(bare_values.count(property), 0u) << property;
    // The command is the same in both packages, because the options are filled in during
    // installation and not while building.
    EXPECT_EQ(table(bare, "Registry").at(0).at(4), registry[0].at(4));
}

// Builds twice from equal contents while the path, name, date, time and time zone differ, and
// expects identical files. Then it changes the inputs to see which of the two codes follows which
// input.
TEST(PublishMsi, TheSameInputsGiveTheSameBytes) {
    if (!have_msi_tools()) GTEST_SKIP() << NO_MSI_TOOLS;
    Publisher publisher;
    const std::vector<std::string> options = {"--version", "2.0.7", "--channel", "stable", "--choose", "sd"};
    const fs::path first = publisher.out_folder / "first.msi";
    ASSERT_EQ(publisher.msi(first, options).code, EXIT_OK);

    // The same bytes under another name, in another folder, with another date, a
    // second later.
    const fs::path copy = publisher.root / "elsewhere" / "Kestrove-setup-copy.exe";
    fs::create_directories(copy.parent_path());
    fs::copy_file(publisher.setup, copy);
    // Thirty days earlier, so a date taken from the setup file would come out different in the
    // second package.
    fs::last_write_time(copy, fs::last_write_time(publisher.setup) - std::chrono::hours(30 * 24));
    // Makes sure the file system kept the changed date; otherwise the comparison below would prove
    // less than it claims.
    ASSERT_NE(fs::last_write_time(copy), fs::last_write_time(publisher.setup));
    // Longer than one second, so even a clock time stored in whole seconds would differ between
    // the two builds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // ...and in another time zone, which the building tools see.
    const char* zone = std::getenv("TZ");
    // Keeps a copy and also whether TZ was set at all, because an unset zone and an empty one are
    // not the same to restore.
    const std::optional<std::string> zone_before = zone ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "Asia/Tokyo", 1);
    // Asks a child process for its offset, to prove that the new zone really reaches the programs
    // the command starts. The answer is checked only after TZ is restored.
    const Ran offset = run_command("date", {"+%z"});
    const fs::path second = publisher.root / "elsewhere" / "second.msi";
    const ToolRun again = publisher.msi(second, options, &copy);
    // Restored before the ASSERT lines below, which leave the test at once and would pass the
    // changed zone on to later tests.
    if (zone_before) {
        ::setenv("TZ", zone_before->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ASSERT_EQ(offset.output, "+0900\n");
    ASSERT_EQ(again.code, EXIT_OK) << again.err;
    // Compares the whole files, so a single differing byte anywhere in the package is enough to
    // fail.
    EXPECT_EQ(read_text(first), read_text(second));
    // Built at no moment of its own: the times are fixed, the package code made from the inputs.
    EXPECT_NE(summary(first, "Created").find("2000"), std::string::npos) << summary(first, "Created");
    EXPECT_NE(summary(first, "Last saved").find("2000"), std::string::npos) << summary(first, "Last saved");

    // Other inputs: another package code; the ProductCode follows the version alone.
    const fs::path beta = publisher.out_folder / "beta.msi";
    ASSERT_EQ(publisher.msi(beta, {"--version", "2.0.7", "--channel", "beta"}).code, EXIT_OK);
    const fs::path newer = publisher.out_folder / "newer.msi";
    ASSERT_EQ(publisher.msi(newer, {"--version", "2.0.8", "--channel", "stable", "--choose", "sd"}).code, EXIT_OK);
    const std::string package_code = summary(first, "Revision number (UUID)");
    // A code in braces: 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters. An empty
    // answer from summary would fail here, before the comparisons below could pass by accident.
    EXPECT_EQ(package_code.size(), 38u) << package_code;
    EXPECT_NE(summary(beta, "Revision number (UUID)"), package_code);
    EXPECT_NE(summary(newer, "Revision number (UUID)"), package_code);
    // The channel and the choices differ here but the version does not, so the ProductCode stays
    // while the package code changes.
    EXPECT_EQ(properties(beta).at("ProductCode"), properties(first).at("ProductCode"));
    EXPECT_NE(properties(newer).at("ProductCode"), properties(first).at("ProductCode"));
}

// Signs a package with a certificate made for the test and verifies it, then lets a signer fail
// over the finished file.
TEST(PublishMsi, SignsThePackageBeforeItIsPutInPlace) {
    if (!have_msi_tools() || !have_signing_tools()) GTEST_SKIP() << NO_MSI_TOOLS << ", or osslsigncode or openssl";
    Publisher publisher;
    // The certificates go into a folder of their own, so they do not show up in the listing of the
    // output folder at the end.
    const TestAuthority authority(publisher.root / "certificates");
    ASSERT_TRUE(fs::is_regular_file(authority.pkcs12));
    const fs::path msi = publisher.out_folder / "kestrove-deployment.msi";
    const fs::path unsigned_msi = publisher.out_folder / "unsigned.msi";
    ASSERT_EQ(publisher.msi(unsigned_msi, {"--version", "1.4.0"}).code, EXIT_OK);
    // The check must fail without a signature; only then does its success below say anything about
    // the signing.
    EXPECT_NE(authority.verify(unsigned_msi).code, 0);

    const ToolRun made = publisher.msi(msi, {"--version", "1.4.0", "--sign-with", authority.sign_with()});
    ASSERT_EQ(made.code, EXIT_OK) << made.err;
    EXPECT_NE(made.out.find(", signed\n"), std::string::npos) << made.out;
    const Ran verified = authority.verify(msi);
    EXPECT_EQ(verified.code, 0) << verified.output;
    EXPECT_NE(verified.output.find("Succeeded"), std::string::npos) << verified.output;
    // Signing must not change the product's identity, so the signed and the unsigned package share
    // one ProductCode.
    EXPECT_EQ(properties(msi).at("ProductCode"), properties(unsigned_msi).at("ProductCode"));
    // The password must show up in neither output stream, so both are searched together.
    EXPECT_EQ((made.out + made.err).find(authority.password), std::string::npos);

    // A signer that fails leaves the signed MSI as it was and no scratch.
    const std::string signed_bytes = read_text(msi);
    const test::FakeSigner failing(publisher.root.path());
    const ToolRun refused = publisher.msi(msi, {"--version", "1.4.0", "--sign-with", failing.sign_with("fail")});
    EXPECT_EQ(refused.code, EXIT_FAILED);
    EXPECT_NE(refused.err.find("signing kestrove-deployment.msi failed: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("no certificate for "), std::string::npos) << refused.err;
    EXPECT_EQ(read_text(msi), signed_bytes);
    // The outer parentheses are needed: without them the macro would take the comma inside the
    // braces as the start of another argument.
    EXPECT_EQ(folder_tree(publisher.out_folder), (std::vector<std::string>{"kestrove-deployment.msi", "unsigned.msi"}));
}
#endif

}  // namespace
}  // namespace kestrove::publish
