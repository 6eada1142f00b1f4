/*
 * Tests LoginItem, which turns start-at-login on by writing a launchd agent property list and a
 * desktop autostart entry for the bundle, and off by deleting both and leaving an empty login-off
 * marker in the state directory. LoginFixture fixes the expected agent, autostart and marker paths
 * from the fixture's home and state directory, with XDG_CONFIG_HOME unset. The Exec line of the
 * autostart entry is checked as exact quoted strings and, when gio is installed, by launching the
 * entry for real.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/BundleInfo.hpp"
#include "core/LoginItem.hpp"
#include "core/PropertyList.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// The bundle path contains a space, so every file that names it must quote it correctly.
const BundleInfo bundle{"/opt/My Apps/Pallimo.app/Contents/MacOS/Korvel", "/opt/My Apps/Pallimo.app", false};

// libplist hands back an allocated copy that the caller frees; when no string comes back, the
// placeholder makes the mismatch readable.
std::string text(plist_t node) {
  char *value = nullptr;
  plist_get_string_val(node, &value);
  std::string out = value ? value : "<not text>";
  std::free(value);
  return out;
}

// The agent as launchd would read it: exactly three keys with fixed values.
void expectAgent(const std::string &path) {
  auto root = PropertyList::parse(readFile(path));
  ASSERT_TRUE(root);
  ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(root.get()), 3u);
  EXPECT_EQ(text(plist_dict_get_item(root.get(), "Label")), BundleInfo::identifier);
  plist_t arguments = plist_dict_get_item(root.get(), "ProgramArguments");
  ASSERT_TRUE(arguments);
  ASSERT_EQ(plist_array_get_size(arguments), 3u);
  // The agent launches the bundle path through "open -a" rather than running the executable
  // directly.
  EXPECT_EQ(text(plist_array_get_item(arguments, 0)), "/usr/bin/open");
  EXPECT_EQ(text(plist_array_get_item(arguments, 1)), "-a");
  EXPECT_EQ(text(plist_array_get_item(arguments, 2)), bundle.bundlePath);
  plist_t runAtLoad = plist_dict_get_item(root.get(), "RunAtLoad");
  ASSERT_TRUE(runAtLoad);
  ASSERT_EQ(plist_get_node_type(runAtLoad), PLIST_BOOLEAN);
  uint8_t flag = 0;
  plist_get_bool_val(runAtLoad, &flag);
  EXPECT_EQ(flag, 1);
}

struct LoginFixture : StateFixture {
  // Unset so the autostart entry lands under the home's .config directory.
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  std::string agent = home() + "/Library/LaunchAgents/" + BundleInfo::identifier + ".plist";
  std::string autostart = home() + "/.config/autostart/" + BundleInfo::identifier + ".desktop";
  std::string marker = stateDir() + "/login-off";
};

} // namespace

TEST(LoginItem, OnOffOn) {
  LoginFixture f;
  EXPECT_EQ(LoginItem::launchAgentPath(f.home()), f.agent);
  EXPECT_EQ(LoginItem::autostartPath(), f.autostart);
  EXPECT_FALSE(LoginItem::isEnabled());

  LoginItem::setEnabled(true, bundle);
  expectAgent(f.agent);
  EXPECT_TRUE(LoginItem::isEnabled());
  EXPECT_EQ(readFile(f.autostart), "[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Korvel\n"
                                   "Exec=\"/opt/My Apps/Pallimo.app/Contents/MacOS/Korvel\"\n"
                                   "Terminal=false\n"
                                   "X-GNOME-Autostart-enabled=true\n");
  EXPECT_FALSE(exists(f.marker));
  // Turning on must not create the state directory; only turning off needs it, for the marker.
  EXPECT_FALSE(exists(f.stateDir())) << "turning on needs no state directory";

  LoginItem::setEnabled(false, bundle);
  EXPECT_FALSE(exists(f.agent));
  EXPECT_FALSE(exists(f.autostart));
  EXPECT_FALSE(LoginItem::isEnabled());
  // Turning off leaves an empty marker and creates the state directory with mode 0700.
  ASSERT_TRUE(exists(f.marker));
  EXPECT_EQ(readFile(f.marker), "");
  EXPECT_EQ(fileMode(f.stateDir()), 0700);

  LoginItem::setEnabled(true, bundle);
  expectAgent(f.agent);
  EXPECT_TRUE(exists(f.autostart));
  EXPECT_FALSE(exists(f.marker));
  // Re-enabling leaves only the one agent file in LaunchAgents, with no temporary or extra files
  // beside it.
  EXPECT_EQ(listDir(f.home() + "/Library/LaunchAgents"),
            std::vector<std::string>{std::string(BundleInfo::identifier) + ".plist"});
}

TEST(LoginItem, OnReplacesAnyExistingAgent) {
  LoginFixture f;
  writeFile(f.agent, "<plist><dict><key>Label</key><string>edited</string></dict></plist>");
  LoginItem::setEnabled(true, bundle);
  expectAgent(f.agent);
}

TEST(LoginItem, OffWithoutAnAgentStillLeavesTheMarker) {
  LoginFixture f;
  LoginItem::setEnabled(false, bundle);
  EXPECT_TRUE(exists(f.marker));
}

TEST(LoginItem, MarkerReplacesALinkWithoutFollowingIt) {
  LoginFixture f;
  std::filesystem::create_directories(f.stateDir());
  ::chmod(f.stateDir().c_str(), 0700);
  const std::string outside = f.root() + "/outside";
  writeFile(outside, "precious");
  ASSERT_EQ(::symlink(outside.c_str(), f.marker.c_str()), 0);
  LoginItem::setEnabled(false, bundle);
  // The marker link is replaced by an empty regular file and is never written through, so the
  // outside file keeps its contents.
  EXPECT_EQ(readFile(outside), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat(f.marker.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
}

TEST(LoginItem, NoMarkerWhenTheStateDirectoryCannotBePrepared) {
  LoginFixture f;
  // A regular file occupies the state directory path, so no marker can be written; turning off
  // still removes the agent and leaves that file untouched.
  writeFile(f.stateDir(), "a file where the folder belongs");
  LoginItem::setEnabled(true, bundle);
  LoginItem::setEnabled(false, bundle);
  EXPECT_FALSE(exists(f.agent));
  EXPECT_EQ(readFile(f.stateDir()), "a file where the folder belongs");
}

TEST(LoginItem, AutostartFolderFollowsXdgConfigHome) {
  LoginFixture f;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", f.root() + "/config");
    EXPECT_EQ(LoginItem::autostartPath(),
              f.root() + "/config/autostart/" + BundleInfo::identifier + ".desktop");
    LoginItem::setEnabled(true, bundle);
    EXPECT_TRUE(exists(LoginItem::autostartPath()));
  }
  // A relative value is ignored, and the path falls back to the home's .config directory.
  ScopedEnv relative("XDG_CONFIG_HOME", "config");
  EXPECT_EQ(LoginItem::autostartPath(), f.autostart);
}

TEST(LoginItem, ExecValueQuoting) {
  // Exec values pass two escaping layers: quoting wraps the path in double quotes and
  // backslash-escapes " $ ` and \, then string escaping doubles each backslash and writes newline
  // and tab as \n and \t, so "\" ends up as four backslashes; "%" doubles to "%%". Shell
  // characters need nothing inside the quotes. Other control bytes and invalid UTF-8, such as 0xff
  // or the overlong 0xc0 0xaf, give no value.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/usr/bin/korvel", R"("/usr/bin/korvel")"},
      {"/opt/My Apps/k", R"("/opt/My Apps/k")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$b`c", R"("/a\\$b\\`c")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/k", R"("/100%%/k")"},
      {"/it's;|&<>~*?#()/k", R"("/it's;|&<>~*?#()/k")"},
      {"/a\nb\tc", R"("/a\nb\tc")"},
      {"/ホーム/k", R"("/ホーム/k")"},
      {"/a\x01"
       "b",
       std::nullopt},
      {"/a\x7f", std::nullopt},
      {"/a\xff", std::nullopt},
      {"/a\xc0\xaf", std::nullopt},
  };
  for (const auto &[program, expected] : cases)
    EXPECT_EQ(LoginItem::execValue(program), expected) << program;
}

// A desktop-entry launcher reads the Exec line back into exactly the path.
// ("%" is left out: GLib checks the program before expanding "%%".)
TEST(LoginItem, AutostartEntryLaunchesAnAwkwardPath) {
  if (::access("/usr/bin/gio", X_OK) != 0)
    GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  LoginFixture f;
  // A folder name carrying quotes, "$", backticks, a backslash and an apostrophe, each of which
  // needs its own escape in the Exec line.
  const std::string folder = f.root() + "/my \"apps\" $HOME `x` back\\slash it's";
  const std::string program = folder + "/korvel";
  const std::string touched = f.root() + "/launched";
  // The script records its argument count, so "0" shows the quoted path was read back as one
  // program path with no stray arguments.
  writeFile(program, "#!/bin/sh\necho \"$#\" > '" + touched + "'\n", 0755);
  LoginItem::setEnabled(true, BundleInfo::forExecutable(program));
  auto result = runProcess({"/usr/bin/gio", "launch", f.autostart});
  ASSERT_EQ(result.status, 0) << result.err;
  // Polled, because the launched program may finish after gio returns.
  ASSERT_TRUE(eventually([&] { return exists(touched); }));
  EXPECT_EQ(readFile(touched), "0\n");
}
