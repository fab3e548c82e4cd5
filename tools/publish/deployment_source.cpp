/*
 * Checks the values meant for the package and turns them into the text of a WiX source, without
 * touching a file. Each check returns a message or nothing, and deployment_value_problem stops at
 * the first message. deployment_wix_source joins the XML from strings; its properties, custom
 * actions and Run command draw on the one OPTIONS table, which keeps their names in step. The
 * product code is a hash of fixed text and the version, so equal input gives equal source.
 */
#include "deployment_source.hpp"

#include <array>

#include "base/text.hpp"
#include "crypto/sha256_stream.hpp"
#include "crypto/sodium_init.hpp"
#include "store/installed_app.hpp"

namespace kestrove::publish {
namespace {

// The components' GUIDs: each component keeps its one key path (the setup file, the
// Run value) in every version, so its GUID never changes either.
constexpr std::string_view SETUP_COMPONENT_GUID = "{9B52A85A-FB82-44C7-9CFB-C18A63759915}";
// Kept apart from the setup file's GUID because Windows Installer tracks each component by its
// GUID and key path.
constexpr std::string_view RUN_COMPONENT_GUID = "{9241AC80-7AD7-4D9C-9FDB-C82592CD65C0}";

// Hashed before the version's text. Changing a letter here would change the ProductCode of every
// version, and a rebuilt package would no longer count as the same product.
constexpr std::string_view PRODUCT_CODE_PREFIX = "Kestrove machine-wide deployment, product version ";

constexpr std::size_t URL_LIMIT = 2048;
constexpr std::size_t CHANNEL_LIMIT = 64;
// Square brackets are left out because Windows Installer reads [name] in formatted text as a
// property, and a double quote because it would end the quoted argument.
constexpr std::string_view URL_MARKS = "-._~:/?#@&=+,;%";

// An option of the Run command, set by a custom action only when its property is set:
// the property, the private property that holds the option's text, the option.
struct PropertyOption {
    std::string_view property;
    // Windows Installer takes only names without lower-case letters as public properties, so the
    // mixed case here keeps a holder from being set on the command line.
    std::string_view holder;
    std::string_view option;
    // The Id of the custom action that fills the holder; the sequence table refers to it by this
    // name.
    std::string_view action;
};
// The order counts: deployment_wix_source pairs these entries by index with its array of defaults,
// and the options appear in the Run command in this order.
constexpr std::array<PropertyOption, 3> OPTIONS = {{
    {"SERVER", "KestroveServerOption", "--server", "KestroveSetServerOption"},
    {"CHANNEL", "KestroveChannelOption", "--channel", "KestroveSetChannelOption"},
    {"CHOICES", "KestroveChoicesOption", "--choose", "KestroveSetChoicesOption"},
}};

// Unlike std::isalnum, this does not depend on the locale and accepts negative char values.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The text as an XML attribute's value (between double quotes).
std::string xml_attribute(std::string_view text) {
    // Works in one pass over the input, so the ampersand of an escape already written is not
    // escaped again.
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::optional<std::string> server_problem(std::string_view url) {
    const std::string shown = shown_text(url);
    // The length comes first, so the loop below runs over at most 2048 characters.
    if (url.empty() || url.size() > URL_LIMIT) {
        return "--server " + shown + " is " + std::to_string(url.size()) + " characters long; it takes 1 to " +
               std::to_string(URL_LIMIT);
    }
    for (const char c : url) {
        if (!is_ascii_alnum(c) && URL_MARKS.find(c) == std::string_view::npos) {
            return "--server " + shown +
                   " holds a character that the Run command or the package cannot carry as it is (only ASCII "
                   "letters, digits and - . _ ~ : / ? # @ & = + , ; % are taken; write others in %-escapes)";
        }
    }
    const bool https = url.starts_with("https://") && url.size() > 8;
    const bool http = url.starts_with("http://") && url.size() > 7;
    if (!https && !http) return "--server " + shown + " is not an http or https URL";
    return std::nullopt;
}

std::optional<std::string> channel_problem(std::string_view channel) {
    // The test for empty has to stand before front(), which is undefined on an empty view.
    const bool sized = !channel.empty() && channel.size() <= CHANNEL_LIMIT && channel.front() != '.';
    bool plain = sized;
    // Once plain is false it stays false, so a name that failed the size test cannot be accepted
    // here. "beta.2" passes, ".beta" does not.
    for (const char c : channel) plain = plain && (is_ascii_alnum(c) || c == '-' || c == '_' || c == '.');
    if (plain) return std::nullopt;
    return "--channel " + shown_text(channel) + " is not a channel's name (1 to " + std::to_string(CHANNEL_LIMIT) +
           " ASCII letters, digits, - _ and ., not starting with a \".\")";
}

std::optional<std::string> choices_problem(std::string_view letters) {
    // The lone "-" is settled first; mixed with letters it fails, as it is not one of the four.
    // Empty text skips the loop, so good stays false and it is refused.
    bool good = letters == "-";
    if (!good && !letters.empty()) {
        good = true;
        for (std::size_t i = 0; i < letters.size(); ++i) {
            // The search from i + 1 finds a repeat: in "sds" the first s meets the one at index 2.
            // For the last letter the search starts at the end and finds nothing.
            good = good && std::string_view("sdwo").find(letters[i]) != std::string_view::npos &&
                   letters.find(letters[i], i + 1) == std::string_view::npos;
        }
    }
    if (good) return std::nullopt;
    return "--choose " + shown_text(letters) +
           " is not a set of choices (the letters s, d, w and o, each at most once, or - for none)";
}

std::optional<std::uint32_t> version_part(std::string_view part, std::uint32_t limit) {
    // Five digits are enough for 65535 and keep the sum below at 99999 or less, so it cannot
    // overflow before the limit is compared. "0" passes, "007" does not.
    if (part.empty() || part.size() > 5 || (part.size() > 1 && part.front() == '0')) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

}  // namespace

std::string MsiVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

Result<MsiVersion, std::string> parse_msi_version(std::string_view text) {
    const std::string rule =
        " (an MSI's version is three numbers, major.minor.build: major and minor 0 to 255, build 0 to 65535)";
    // Runs before the split, so that "1.2.3-beta" is told about its characters and not about a
    // part's limit.
    for (const char c : text) {
        if ((c < '0' || c > '9') && c != '.') {
            return fail("the version " + shown_text(text) + " is not three numbers joined by \".\"" + rule);
        }
    }
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    // Ends only at the break or the return. "1.2.3" finds dots at 1 and 3, then none, and leaves
    // three parts. "1.2." also gives three, the last one empty, which version_part refuses later;
    // empty text gives one part and fails the count.
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find('.', start);
        if (count == parts.size()) return fail("the version " + shown_text(text) + " has more than three parts" + rule);
        parts[count++] = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != parts.size()) return fail("the version " + shown_text(text) + " has fewer than three parts" + rule);
    // Index by index the limits of major, minor and build.
    const std::array<std::uint32_t, 3> limits = {255, 255, 65535};
    std::array<std::uint32_t, 3> values{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto value = version_part(parts[i], limits[i]);
        if (!value) {
            return fail("the version " + shown_text(text) + ": " + shown_text(parts[i]) +
                        " is not a number within its part's limit" + rule);
        }
        values[i] = *value;
    }
    return MsiVersion{values[0], values[1], values[2]};
}

std::optional<std::string> deployment_value_problem(const DeploymentValues& values) {
    // Only values that are present are checked; an absent one is acceptable. The version is not
    // looked at here, because parse_msi_version has already bounded it.
    if (values.server) {
        if (auto problem = server_problem(*values.server)) return problem;
    }
    if (values.channel) {
        if (auto problem = channel_problem(*values.channel)) return problem;
    }
    if (values.choices) {
        if (auto problem = choices_problem(*values.choices)) return problem;
    }
    return std::nullopt;
}

std::string guid_from_text(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // A caller has to treat the empty result as a failure; run_msi does so for both of its codes.
    if (!init_sodium()) return {};
    Sha256Stream digest;
    digest.add(text);
    std::string hex = digest.finish();
    // Expects lower-case hex digits: 'c' gives index 12 and so 'C', '7' gives index 7 and stays.
    for (char& c : hex) c = HEX[c >= 'a' ? c - 'a' + 10 : c - '0'];
    // The dashes are added only at the end, so index 12 is the first digit of the third group and
    // index 16 that of the fourth.
    hex[12] = '8';                                                       // version 8
    // Keeps the digit's low two bits and sets the upper two to 10, so the result is 8, 9, A or B.
    // 'F' is 15, its low bits are 3, and 8 + 3 gives B; '4' gives 8.
    hex[16] = HEX[8 + ((hex[16] >= 'A' ? hex[16] - 'A' + 10 : hex[16] - '0') & 3)];  // variant 10xx
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12) + "}";
}

std::string deployment_product_code(const MsiVersion& version) {
    return guid_from_text(std::string(PRODUCT_CODE_PREFIX) + version.text());
}

std::string deployment_run_command_format() {
    // Windows Installer replaces [#...] with the installed path of the file that has this Id, so
    // it must match the File element in deployment_wix_source.
    std::string command = "\"[#DeploymentSetupFile]\" --deployment";
    // No space is put between the holders: each one's text begins with its own, and an unset
    // holder formats to nothing, which leaves no stray blanks.
    for (const PropertyOption& option : OPTIONS) command += "[" + std::string(option.holder) + "]";
    return command;
}

std::string deployment_wix_source(const DeploymentValues& values) {
    const std::string name = xml_attribute(DEPLOYMENT_PRODUCT_NAME);
    // The Product Id changes with the version while the UpgradeCode stays, which a major upgrade
    // needs to find and remove the older product. Codes and version go in unescaped, as they hold
    // only braces, hex digits, dashes and dots. ARPNOMODIFY takes the Change button off the
    // installed-apps entry.
    std::string wxs =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!-- The machine-wide deployment package of Kestrove, written by kestrove-publish msi. -->\n"
        "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
        "  <Product Id=\"" + deployment_product_code(values.version) + "\" Name=\"" + name +
        "\" Language=\"1033\" Version=\"" + values.version.text() + "\" Manufacturer=\"" +
        xml_attribute(INSTALLED_APP_PUBLISHER) + "\" UpgradeCode=\"" + std::string(DEPLOYMENT_UPGRADE_CODE) + "\">\n" +
        "    <Package InstallerVersion=\"500\" Compressed=\"yes\" InstallScope=\"perMachine\" Description=\"" + name +
        "\" Comments=\"Puts the Kestrove setup file on the machine and sets Kestrove up for each user at sign-in.\"/>\n"
        "    <MajorUpgrade DowngradeErrorMessage=\"A newer Kestrove machine-wide deployment is already installed.\"/>\n"
        "    <Media Id=\"1\" Cabinet=\"setup.cab\" EmbedCab=\"yes\"/>\n"
        "    <Property Id=\"ARPNOMODIFY\" Value=\"1\"/>\n";
    // Must follow the order of OPTIONS, as the loop pairs the two by index. Pointers avoid copying
    // the values.
    const std::array<const std::optional<std::string>*, 3> defaults = {&values.server, &values.channel, &values.choices};
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        // The first star follows the pointer and yields the optional. Without a value no Property
        // element is written, so the property stays unset and its custom action's condition is
        // false.
        if (*defaults[i]) {
            wxs += "    <Property Id=\"" + std::string(OPTIONS[i].property) + "\" Value=\"" +
                   xml_attribute(**defaults[i]) + "\"/>\n";
        }
    }
    // Each option's text is made only when its property is set, so an option without a
    // value never reaches the command.
    for (const PropertyOption& option : OPTIONS) {
        // For SERVER the value, before escaping, is a space, --server and "[SERVER]" in quotes.
        // The brackets are resolved during the install, so a value the administrator gives takes
        // the default's place.
        wxs += "    <CustomAction Id=\"" + std::string(option.action) + "\" Property=\"" + std::string(option.holder) +
               "\" Value=\"" + xml_attribute(" " + std::string(option.option) + " \"[" + std::string(option.property) +
                                             "]\"") +
               "\"/>\n";
    }
    wxs += "    <InstallExecuteSequence>\n";
    // Fixed places in the sequence (after ValidateProductID, 700, before CostInitialize,
    // 800), so that the build does not order them itself.
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
        // Gives 710, 720 and 730; nine entries would fit before 800. The element's text is the
        // condition, and a bare property name is true when the property is not empty. The holders
        // are thus filled before the Run value is written.
        wxs += "      <Custom Action=\"" + std::string(OPTIONS[i].action) + "\" Sequence=\"" + std::to_string(710 + 10 * i) +
               "\">" + std::string(OPTIONS[i].property) + "</Custom>\n";
    }
    // Each component has a single key path, by which Windows Installer judges whether it is
    // installed. Win64 sends the Run value to the 64-bit view of the registry. Both components
    // hang on the one feature, so the file and the value that starts it are installed and removed
    // together; a component outside any feature would not be installed.
    wxs += "    </InstallExecuteSequence>\n"
           "    <Directory Id=\"TARGETDIR\" Name=\"SourceDir\">\n"
           "      <Directory Id=\"ProgramFiles64Folder\">\n"
           "        <Directory Id=\"DeploymentFolder\" Name=\"" + xml_attribute(DEPLOYMENT_FOLDER) + "\">\n" +
           "          <Component Id=\"DeploymentSetup\" Guid=\"" + std::string(SETUP_COMPONENT_GUID) +
           "\" Win64=\"yes\">\n" +
           "            <File Id=\"DeploymentSetupFile\" Name=\"" + xml_attribute(DEPLOYMENT_SETUP_NAME) +
           "\" Source=\"" + xml_attribute(DEPLOYMENT_SETUP_NAME) + "\" KeyPath=\"yes\"/>\n" +
           "          </Component>\n"
           "          <Component Id=\"DeploymentRunValue\" Guid=\"" + std::string(RUN_COMPONENT_GUID) +
           "\" Win64=\"yes\">\n" +
           "            <RegistryValue Root=\"HKLM\" Key=\"" + xml_attribute(DEPLOYMENT_RUN_KEY) + "\" Name=\"" +
           xml_attribute(DEPLOYMENT_RUN_VALUE) + "\" Type=\"string\" Value=\"" +
           xml_attribute(deployment_run_command_format()) + "\" KeyPath=\"yes\"/>\n" +
           "          </Component>\n"
           "        </Directory>\n"
           "      </Directory>\n"
           "    </Directory>\n"
           "    <Feature Id=\"Deployment\" Level=\"1\">\n"
           "      <ComponentRef Id=\"DeploymentSetup\"/>\n"
           "      <ComponentRef Id=\"DeploymentRunValue\"/>\n"
           "    </Feature>\n"
           "  </Product>\n"
           "</Wix>\n";
    return wxs;
}

}  // namespace kestrove::publish
