/*
 * Checks how a command line becomes an Options value, and how argument lists for the app and the
 * installed launcher are built from it again. Most cases go through parse() and compare single
 * fields or the pass_through list. That list links the two halves: parsing keeps there what the
 * app still has to see, and build_app_args and launcher_args combine it with what they add
 * themselves.
 */
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "common/options.hpp"

namespace kestrove {
namespace {

using Args = std::vector<std::string>;

// A failed parse is recorded as a test failure, and the default Options let the caller's remaining
// checks run. A case that expects an error calls parse_options directly.
Options parse(const Args& args) {
    auto o = parse_options(args);
    EXPECT_TRUE(o.ok());
    return o.ok() ? o.value() : Options{};
}

TEST(ParseOptions, MissingValueNamesTheOptionAsWritten) {
    for (const char* option : {"--root", "--channel", "--choose", "--server", "--profile", "--data-dir"}) {
        const auto o = parse_options({"--setup", option});
        ASSERT_FALSE(o.ok()) << option;
        EXPECT_EQ(o.error(), std::string(option) + " needs a value");
    }
}

// A leading "--" does not stop an argument from being taken as a value: "--setup" becomes the root
// path here, so the setup flag stays off.
TEST(ParseOptions, ValueIsTheNextArgumentWhateverItIs) {
    const Options o = parse({"--root", "--setup"});
    EXPECT_EQ(path_to_utf8(*o.root), "--setup");
    EXPECT_FALSE(o.setup);
}

TEST(ParseOptions, ChannelKeepsOnlyStableOrBeta) {
    EXPECT_EQ(parse({"--channel", "beta"}).channel, "beta");
    EXPECT_EQ(parse({"--channel", "stable"}).channel, "stable");
    EXPECT_FALSE(parse({"--channel", "nightly"}).channel);
    // The last channel decides even when it is unknown: "nightly" clears the earlier "beta"
    // instead of leaving it in force.
    EXPECT_FALSE(parse({"--channel", "beta", "--channel", "nightly"}).channel);
    EXPECT_FALSE(parse({"--channel", "Beta"}).channel);
    EXPECT_TRUE(parse({"--channel", "nightly"}).pass_through.empty());
}

// Names match exactly, so "--ROOT" and "--root=C:\x" pass through as unknown arguments and root
// stays empty. A repeated "--server" is passed on twice, while the server field holds the last
// value.
TEST(ParseOptions, PassThroughKeepsOrderAndRepeats) {
    const Options o = parse({"--server", "https://s.example", "--foo", "--profile", "work", "--data-dir", "E:\\d",
                             "--server", "http://b", "--ROOT", "x", "--root=C:\\x", "--generation"});
    EXPECT_EQ(o.pass_through, (Args{"--server", "https://s.example", "--foo", "--profile", "work", "--data-dir",
                                    "E:\\d", "--server", "http://b", "--ROOT", "x", "--root=C:\\x", "--generation"}));
    EXPECT_EQ(o.server, "http://b");
    EXPECT_EQ(o.profile, "work");
    EXPECT_TRUE(o.data_dir_given);
    EXPECT_FALSE(o.root);
}

TEST(ParseOptions, FlagsAndDefaults) {
    const Options d = parse({});
    EXPECT_EQ(d.server, default_server_url());
    EXPECT_TRUE(d.server.starts_with("https://"));
    EXPECT_TRUE(d.register_with_windows);
    EXPECT_FALSE(d.setup || d.uninstall || d.quiet || d.deployment || d.data_dir_given);
    const Options o = parse({"--setup", "--quiet", "--uninstall", "--no-register", "--choose", "sd", "--root", "D:\\K"});
    EXPECT_TRUE(o.setup && o.uninstall && o.quiet);
    EXPECT_FALSE(o.register_with_windows);
    EXPECT_EQ(o.choose, "sd");
    EXPECT_TRUE(o.pass_through.empty());
    // The deployment's command from the machine's Run key: its server goes on to the app.
    const Options deployment = parse({"--deployment", "--server", "http://s", "--channel", "beta", "--choose", "so"});
    EXPECT_TRUE(deployment.deployment);
    EXPECT_FALSE(deployment.setup || deployment.quiet || deployment.uninstall);
    EXPECT_EQ(deployment.server, "http://s");
    EXPECT_EQ(deployment.channel, "beta");
    EXPECT_EQ(deployment.choose, "so");
    EXPECT_EQ(deployment.pass_through, (Args{"--server", "http://s"}));
}

// The added folder goes last and is named after the profile: D:\K with profile work gives
// D:\K\data-work, without a profile D:\K\data.
TEST(AppArgs, DataDirAddedOnlyForAGivenRootWithoutDataDir) {
    Options o = parse({"--root", "D:\\K", "--profile", "work"});
    EXPECT_EQ(build_app_args(o), (Args{"--profile", "work", "--data-dir", "D:\\K\\data-work"}));
    o = parse({"--root", "D:\\K"});
    EXPECT_EQ(build_app_args(o), (Args{"--data-dir", "D:\\K\\data"}));
    o = parse({"--root", "D:\\K", "--data-dir", "E:\\d"});
    EXPECT_EQ(build_app_args(o), (Args{"--data-dir", "E:\\d"}));
    o = parse({"--profile", "work", "--minimised"});
    EXPECT_EQ(build_app_args(o), (Args{"--profile", "work", "--minimised"}));
}

// The installed launcher started for the same install (hand-over, setup's open):
// the root when one was given, the channel only when asked for, then what the app gets.
TEST(LauncherArgs, RootThenChannelWhenAskedThenPassThrough) {
    const Options o = parse({"--channel", "beta", "--root", "D:\\K K", "--profile", "work"});
    EXPECT_EQ(launcher_args(o, ChannelArgument::Give),
              (Args{"--root", "D:\\K K", "--channel", "beta", "--profile", "work"}));
    // Leave drops the channel although the command line gave one. The root with a space stays one
    // unquoted list element.
    EXPECT_EQ(launcher_args(o, ChannelArgument::Leave), (Args{"--root", "D:\\K K", "--profile", "work"}));
    EXPECT_EQ(launcher_args(parse({"--minimised"}), ChannelArgument::Give), (Args{"--minimised"}));
}

}  // namespace
}  // namespace kestrove
