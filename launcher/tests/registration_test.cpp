/*
 * Checks the per-user Windows registration of an install: the installed-apps registry entry, the
 * autostart value under the Run key, and the Start-menu and desktop shortcuts. Each test puts a
 * scratch current user in place before it calls register_with_windows or set_display_version, then
 * reads the registry, the .lnk files or the launcher log back. The order matters: the scratch user
 * has to exist before the call, and a LogTail has to be made just before the call whose messages
 * are to be judged.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <initguid.h>
#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <shlobj.h>

#include <cstdio>

#include "base/text.hpp"
#include "common/user_choices.hpp"
#include "common/log.hpp"
#include "flows/registration.hpp"
#include "scratch_current_user.hpp"
#include "temp_root.hpp"
#include "win/com_ptr.hpp"
#include "win/registry.hpp"

namespace kestrove {
namespace {

using test::dword_value;
using test::raw_value;
using test::string_value;

const std::string UNINSTALL(UNINSTALL_KEY);
const std::string RUN(RUN_KEY);

// The launcher log of this test process, in a root of its own; lines() gives the
// messages written since the object was made.
class LogTail {
public:
    LogTail() {
        // Static, so one folder serves every LogTail in the process and outlives them all.
        // Messages of earlier tests may thus be in the file already, which is why the size is
        // taken after opening.
        static test::TempRoot log_root("log");
        open_log(log_root.path());
        start_ = test::read_text(log_path()).size();
    }
    // Reads the file afresh on each call, so it can be called after the work under test. The
    // prefix of a line ends at its first "] ", so a message that contains "] " itself stays whole.
    std::vector<std::string> lines() const {
        const std::string text = test::read_text(log_path()).substr(start_);
        std::vector<std::string> out;
        // A line counts once its '\n' is written; an unfinished tail is left out. "[t] a\n[t] b\n"
        // gives "a" and "b".
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            out.push_back(line.substr(line.find("] ") + 2));
        }
        return out;
    }

private:
    // Byte offset into the log where this object's messages begin; it holds as long as the log
    // only grows.
    std::size_t start_ = 0;
};

// The local date in the form of InstallDate, eight digits such as 20200131. The casts make the
// WORD fields match %u.
std::string today() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", unsigned(now.wYear), unsigned(now.wMonth), unsigned(now.wDay));
    return text;
}

// What a .lnk file gives back. The defaults differ from what a good link holds, so a field that
// was not read cannot pass for a correct one.
struct ShortcutRead {
    std::wstring target;
    std::wstring working_dir;
    std::wstring description;
    std::wstring icon;
    int icon_index = -1;
    // Kept apart from app_id so that a read that is not implemented can be told from a link that
    // has no ID.
    HRESULT app_id_read = E_FAIL;
    std::optional<std::wstring> app_id;  // none: the link keeps no ID
};

// Returns nothing when the shell link object cannot be made or the file cannot be loaded. A text
// that cannot be read afterwards does not end the call; it just stays empty.
std::optional<ShortcutRead> read_shortcut(const std::filesystem::path& file) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* raw = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&raw)))) {
        return std::nullopt;
    }
    const ComPtr<IShellLinkW> link(raw);
    HRESULT hr = S_OK;
    const ComPtr<IPersistFile> persist = query_interface<IPersistFile>(link, &hr);
    if (!persist || FAILED(persist.get()->Load(file.c_str(), STGM_READ))) return std::nullopt;
    ShortcutRead read;
    wchar_t text[MAX_PATH * 2] = {};
    // The raw path is the target as stored in the link, without expanding environment variables,
    // so the test compares what was written.
    link.get()->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    read.target = text;
    // Cleared before each further read: a getter that fails without writing would otherwise hand
    // on the previous field's text.
    text[0] = 0;
    link.get()->GetWorkingDirectory(text, MAX_PATH * 2);
    read.working_dir = text;
    text[0] = 0;
    link.get()->GetDescription(text, MAX_PATH * 2);
    read.description = text;
    text[0] = 0;
    link.get()->GetIconLocation(text, MAX_PATH * 2, &read.icon_index);
    read.icon = text;
    if (const ComPtr<IPropertyStore> store = query_interface<IPropertyStore>(link, &hr)) {
        PROPVARIANT value;
        // Needed before GetValue, because PropVariantClear runs below even when the read fails.
        PropVariantInit(&value);
        read.app_id_read = store.get()->GetValue(PKEY_AppUserModel_ID, &value);
        // A property that the link lacks can read as success with an empty variant, hence the type
        // check. The text is copied before PropVariantClear frees it.
        if (SUCCEEDED(read.app_id_read) && value.vt == VT_LPWSTR) read.app_id = value.pwszVal;
        ::PropVariantClear(&value);
    }
    return read;
}

TEST(Registration, WritesEveryValueOfTheInstalledAppsEntry) {
    test::ScratchCurrentUser user;
    test::TempRoot root("reg");
    test::write_text(root / "current.json", R"({"current": "1.4.0-beta.2", "good": ["1.4.0-beta.2"]})");
    test::write_text(root / "Kestrove.ico", std::string(1500, 'i'));
    test::write_text(root / "app-1.4.0-beta.2" / "kestrove.exe", std::string(3000, 'x'));
    // Summed before registration, so the expected size rests on the prepared files alone. The JSON
    // is 53 bytes, so the total is 53 + 1500 + 3000 = 4553, and EstimatedSize rounds up to 5 KiB.
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
        if (e.is_regular_file()) bytes += e.file_size();
    }
    const std::string r = path_to_utf8(root.path());
    const LogTail log;

    EXPECT_TRUE(register_with_windows(root.path(), false, USUAL_CHOICES).empty());

    const std::pair<const char*, test::RawValue> expected[] = {
        {"DisplayName", string_value("Kestrove")},
        {"Publisher", string_value("Kestrove")},
        {"DisplayIcon", string_value(r + "\\Kestrove.ico")},
        {"InstallLocation", string_value(r)},
        {"UninstallString", string_value("\"" + r + "\\Kestrove.exe\" --uninstall")},
        {"QuietUninstallString", string_value("\"" + r + "\\Kestrove.exe\" --uninstall --quiet")},
        {"NoModify", dword_value(1)},
        {"NoRepair", dword_value(1)},
        {"DisplayVersion", string_value("1.4.0-beta.2")},
        {"EstimatedSize", dword_value(static_cast<std::uint32_t>((bytes + 1023) / 1024))},
        {"InstallDate", string_value(today())},
    };
    for (const auto& [name, value] : expected) {
        const auto stored = raw_value(UNINSTALL, name);
        // Stops the test on a missing value, since the next line dereferences it.
        ASSERT_TRUE(stored.has_value()) << name;
        EXPECT_EQ(*stored, value) << name;
    }
    // Checks the helper itself: a registry DWORD is stored lowest byte first. Without this, the
    // dword comparisons above could agree on a wrong layout.
    EXPECT_EQ(dword_value(0x01020304).bytes, (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_FALSE(raw_value(RUN, "Kestrove").has_value());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"registered in installed apps", "Start-menu shortcut made",
                                                     "desktop shortcut made"}));
}

// The root passed in is only text here; no files are prepared under it. When it was given, it has
// to appear in both the uninstall and the autostart command, so that a later start finds the same
// install.
TEST(Registration, CommandsCarryTheRootOnlyWhenItWasGiven) {
    struct Case {
        const char* root;
        bool given;
        const char* uninstall;
        const char* run;
    };
    const Case cases[] = {
        {"C:\\Users\\someone\\AppData\\Local\\Kestrove", false,
         R"("C:\Users\someone\AppData\Local\Kestrove\Kestrove.exe" --uninstall)",
         R"("C:\Users\someone\AppData\Local\Kestrove\Kestrove.exe" --minimised)"},
        {"D:\\K", true, R"("D:\K\Kestrove.exe" --root "D:\K" --uninstall)",
         R"("D:\K\Kestrove.exe" --root "D:\K" --minimised)"},
        // A final backslash must not escape the closing quote.
        {"D:\\K\\", true, R"("D:\K\Kestrove.exe" --root "D:\K\\" --uninstall)",
         R"("D:\K\Kestrove.exe" --root "D:\K\\" --minimised)"},
    };
    for (const Case& c : cases) {
        // A new scratch user for each case, so values left by one case cannot satisfy the next.
        // The third choice is the one that writes the Run value.
        test::ScratchCurrentUser user;
        (void)register_with_windows(path_from_utf8(c.root), c.given, Choices{false, false, true, true});
        EXPECT_EQ(raw_value(UNINSTALL, "UninstallString"), string_value(c.uninstall)) << c.root;
        EXPECT_EQ(raw_value(UNINSTALL, "QuietUninstallString"), string_value(std::string(c.uninstall) + " --quiet"))
            << c.root;
        EXPECT_EQ(raw_value(RUN, "Kestrove"), string_value(c.run)) << c.root;
        // No state file: no DisplayVersion.
        EXPECT_FALSE(raw_value(UNINSTALL, "DisplayVersion").has_value());
    }
}

TEST(Registration, ShortcutsCarryTargetFolderDescriptionIconAndAppId) {
    test::ScratchCurrentUser user;
    test::TempRoot root("lnk");
    test::write_text(root / "Kestrove.exe", "launcher");
    test::write_text(root / "Kestrove.ico", "icon");
    const auto start_menu = user.app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Kestrove.lnk";
    // Shows that the Programs folder is absent, so registration has to create it before it can
    // save the link.
    ASSERT_FALSE(std::filesystem::exists(start_menu.parent_path()));

    (void)register_with_windows(root.path(), true, USUAL_CHOICES);

    for (const auto& file : {start_menu, user.desktop() / "Kestrove.lnk"}) {
        const auto link = read_shortcut(file);
        ASSERT_TRUE(link.has_value()) << file;
        EXPECT_EQ(link->target, (root / "Kestrove.exe").wstring());
        EXPECT_EQ(link->working_dir, root.path().wstring());
        EXPECT_EQ(link->description, L"Voice, video and chat with friends");
        EXPECT_EQ(link->icon, (root / "Kestrove.ico").wstring());
        EXPECT_EQ(link->icon_index, 0);
        // Windows reads the ID back from the link; Wine's link does not implement
        // reading it (E_NOTIMPL), but what it does give back must be the ID.
        if (link->app_id_read != E_NOTIMPL) {
            EXPECT_TRUE(SUCCEEDED(link->app_id_read)) << std::hex << link->app_id_read;
            // A missing ID becomes an empty text and fails the comparison instead of being
            // dereferenced.
            EXPECT_EQ(link->app_id.value_or(L""), L"Kestrove.App");
        }
    }
}

// The folder bears the icon's name, so a mere existence test would accept it. The shortcut must
// still be made, just without an icon.
TEST(Registration, IconOnlyWhenTheIconFileIsARegularFile) {
    test::ScratchCurrentUser user;
    test::TempRoot root("noicon");
    std::filesystem::create_directories(root / "Kestrove.ico");  // a folder is not an icon
    (void)register_with_windows(root.path(), false, Choices{false, true, false, true});
    const auto link = read_shortcut(user.desktop() / "Kestrove.lnk");
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->icon, L"");
    // The Start-menu shortcut was not chosen, so not even its parent folders may appear.
    EXPECT_FALSE(std::filesystem::exists(user.app_data() / "Microsoft"));
}

// The first run makes everything, the second drops the desktop shortcut and the autostart. Both
// must then be gone, not merely left unwritten.
TEST(Registration, RepairRemovesWhatIsNoLongerChosenAndKeepsTheInstallDate) {
    test::ScratchCurrentUser user;
    test::TempRoot root("repair");
    const auto start_menu = user.app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Kestrove.lnk";
    const auto desktop = user.desktop() / "Kestrove.lnk";
    (void)register_with_windows(root.path(), false, Choices{true, true, true, true});
    ASSERT_TRUE(std::filesystem::exists(desktop));
    ASSERT_TRUE(raw_value(RUN, "Kestrove").has_value());
    {
        const auto key = open_key(HKEY_CURRENT_USER, UNINSTALL, KEY_SET_VALUE);
        ASSERT_TRUE(key);
        // An old date tells a kept value from one rewritten with today's. The size passed is in
        // bytes with the terminator: (8 + 1) * 2 = 18.
        const std::wstring earlier = L"20200131";
        ::RegSetValueExW(key->get(), L"InstallDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(earlier.c_str()), 18);
    }
    // Made after the first run, so only the second run's messages count. The exact list below also
    // shows that removals log nothing.
    const LogTail log;

    (void)register_with_windows(root.path(), false, Choices{true, false, false, true});

    EXPECT_TRUE(std::filesystem::exists(start_menu));
    EXPECT_FALSE(std::filesystem::exists(desktop));
    EXPECT_FALSE(raw_value(RUN, "Kestrove").has_value());
    EXPECT_EQ(raw_value(UNINSTALL, "InstallDate"), string_value("20200131"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"registered in installed apps", "Start-menu shortcut made"}));
}

TEST(Registration, AFailedShortcutIsLoggedAndTheOtherStagesGoOn) {
    test::ScratchCurrentUser user;
    test::TempRoot root("fail");
    // A folder where the desktop shortcut should be saved.
    std::filesystem::create_directories(user.desktop() / "Kestrove.lnk" / "inside");
    const LogTail log;

    (void)register_with_windows(root.path(), false, Choices{true, true, true, true});

    const auto lines = log.lines();
    // The indexes below need three lines. The failure message takes the place that the success
    // message would have had.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Start-menu shortcut made");
    EXPECT_EQ(lines[2].rfind("desktop shortcut failed: ", 0), 0u) << lines[2];
    // Some reason must follow the prefix.
    EXPECT_GT(lines[2].size(), std::string("desktop shortcut failed: ").size());
    EXPECT_TRUE(raw_value(RUN, "Kestrove").has_value());
}

TEST(SetDisplayVersion, ChangesOnlyTheVersionAndTheSizeOfAnExistingEntry) {
    test::ScratchCurrentUser user;
    test::TempRoot root("version");
    (void)register_with_windows(root.path(), false, Choices{false, false, false, true});
    const auto before = raw_value(UNINSTALL, "UninstallString");
    EXPECT_EQ(raw_value(UNINSTALL, "EstimatedSize"), dword_value(0));
    // One byte over 2 KiB, to show rounding up: (2049 + 1023) / 1024 = 3. The empty root before it
    // gave 0.
    test::write_text(root / "app-1.5.0" / "kestrove.exe", std::string(2049, 'x'));

    EXPECT_TRUE(set_display_version("1.5.0").empty());

    EXPECT_EQ(raw_value(UNINSTALL, "DisplayVersion"), string_value("1.5.0"));
    EXPECT_EQ(raw_value(UNINSTALL, "EstimatedSize"), dword_value(3));
    EXPECT_EQ(raw_value(UNINSTALL, "UninstallString"), before);
}

// Without an entry the update is reported as one Missing failure, and neither the entry nor its
// parent key is created on the way.
TEST(SetDisplayVersion, CreatesNothingWithoutTheEntry) {
    test::ScratchCurrentUser user;
    const std::vector<RegistryError> failures = set_display_version("1.5.0");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, RegistryError::Kind::Missing);
    EXPECT_EQ(failures[0].code, ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(test::key_exists(UNINSTALL));
    EXPECT_FALSE(test::key_exists("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
}

}  // namespace
}  // namespace kestrove
