// The two installation options through the built executable, installed as a
// copy in a staging home.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include <plist/plist.h>

#include "core/BundleInfo.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Expected stderr, compared byte for byte, when --register-source-cli runs from the build output
// instead of from the bundle copy.
constexpr const char *invalidLocation = "Pallimo.app を Applications フォルダへコピーして開いてください。\n";

// Gives the target exactly as stored in the link, or an empty string when the path is missing or
// is not a symlink, so a failed expectation reports a mismatch instead of throwing.
std::string linkTarget(const std::string &path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  return error ? std::string() : target.string();
}

// Builds the LaunchAgent plist that starts app through /usr/bin/open -g and serializes it to XML
// with libplist; the seeded agent and the expected result both come from here, so a byte
// comparison of the file is meaningful.
std::string agentXML(const std::string &app) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "Label", plist_new_string(BundleInfo::identifier));
  plist_t arguments = plist_new_array();
  for (const char *argument : {"/usr/bin/open", "-g"})
    plist_array_append_item(arguments, plist_new_string(argument));
  plist_array_append_item(arguments, plist_new_string(app.c_str()));
  plist_dict_set_item(dict, "ProgramArguments", arguments);
  char *xml = nullptr;
  uint32_t length = 0;
  // plist_to_xml allocates the buffer; its length bytes are copied into out before that buffer and
  // the dict tree are freed.
  plist_to_xml(dict, &xml, &length);
  std::string out(xml, length);
  std::free(xml);
  plist_free(dict);
  return out;
}

// Members are initialized in declaration order, so root must stay first and each later path builds
// on the ones above it; exe lies inside the bundle under the staging Applications folder.
struct Staging {
  TempDir root;
  std::string home = root / "home";
  std::string staging = root / "staging";
  std::string app = staging + "/Applications/Pallimo.app";
  std::string exe = app + "/Contents/MacOS/Korvel";
  std::string stateDir = staging + "/Library/Application Support/Korvel";
  std::string link = stateDir + "/device-lease";

  // Creates home and the bundle's MacOS folder before linking, since neither link nor copy_file
  // creates parent folders.
  Staging() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(std::filesystem::path(exe).parent_path());
    // A hard link keeps /proc/self/exe inside the bundle; copy across volumes.
    if (::link(KORVEL_EXECUTABLE, exe.c_str()) != 0)
      std::filesystem::copy_file(KORVEL_EXECUTABLE, exe);
  }

  // The environment is replaced, not inherited: KORVEL_STAGING_HOME points installation at the
  // staging tree and KORVEL_SUPPORT_DIR at the state folder that holds the device-lease link.
  ProcessResult run(const std::string &program, const std::vector<std::string> &args) const {
    std::map<std::string, std::string> env = {{"HOME", home},
                                              {"KORVEL_SUPPORT_DIR", stateDir},
                                              {"KORVEL_STAGING_HOME", staging},
                                              {"PATH", "/usr/bin:/bin"}};
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = env;
    options.cwd = root.path();
    return runProcess(argv, options);
  }
};

} // namespace

// The seeded agent names a different bundle; running from the bundle must create the link and
// rewrite the agent so it names s.app, and a second run changes nothing and still exits 0.
TEST(InstallOptions, RegisterSourceInstallsTheLinkAndRepointsTheAgent) {
  Staging s;
  const std::string agent = s.staging + "/Library/LaunchAgents/" + BundleInfo::identifier + ".plist";
  writeFile(agent, agentXML(s.staging + "/Applications/Feldra.app"));

  auto result = s.run(s.exe, {"--register-source-cli"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(linkTarget(s.link), s.exe);
  EXPECT_EQ(readFile(agent), agentXML(s.app));

  // Again: nothing to change, still success.
  result = s.run(s.exe, {"--register-source-cli"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(linkTarget(s.link), s.exe);
}

// Without Info.plist nothing is wanted, so not even the state folder appears; once Info.plist sets
// KorvelInstallCLI to true, the same option creates the link.
TEST(InstallOptions, PrepareInstalledFollowsTheBundleKey) {
  Staging s;
  auto result = s.run(s.exe, {"--prepare-installed-cli"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(exists(s.stateDir)) << "no Info.plist: nothing wanted";

  writeFile(s.app + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "\t<key>KorvelInstallCLI</key>\n\t<true/>\n</dict>\n</plist>\n");
  result = s.run(s.exe, {"--prepare-installed-cli"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(linkTarget(s.link), s.exe);
}

TEST(InstallOptions, RefusalsPrintTheirTextAndExitOne) {
  Staging s;
  // The build output is not an installed copy.
  auto result = s.run(KORVEL_EXECUTABLE, {"--register-source-cli"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, invalidLocation);
  EXPECT_FALSE(exists(s.stateDir));

  // Something else already named device-lease.
  std::filesystem::create_directories(s.stateDir);
  writeFile(s.link, "mine");
  result = s.run(s.exe, {"--register-source-cli"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "既存の device-lease を確認してください。ファイルは上書きしていません。\n");
  EXPECT_EQ(readFile(s.link), "mine");
  // Only the lock file is added beside the untouched file, so the refusal comes after the lock was
  // taken.
  EXPECT_EQ(listDir(s.stateDir), (std::vector<std::string>{"device-lease", "lock"}));
}

// 300,000 nested arrays (4.5 MB) once crashed both options: an Info.plist
// like that wants nothing, a LaunchAgent like that is a read error.
TEST(InstallOptions, DeeplyNestedPropertyListsAreRefusedNotACrash) {
  // 300,000 nested arrays, plainly or behind markup that a reader ending it
  // early would take for the start of a comment running to the end.
  struct Case {
    const char *name;
    const char *before;
  };
  // Each prefix hides a quote or a bracket before a comment opener, so a scanner that misreads
  // quoting would treat the rest of the document as one comment.
  const Case cases[] = {
      {"plain", ""},
      {"after an instruction holding a double-quoted ?>", "<?x \"?><!--\" ?>"},
      {"after a DOCTYPE holding a single-quoted [", "<!DOCTYPE x '[' ><!-- ]>"},
      {"after a tag whose single-quoted value holds a double quote", "<true a='\"'/><!-- \"/>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Staging s;
    // One outer array, then the prefix, then 300,000 nested arrays closed in full, and finally an
    // empty comment before the outer array closes.
    const std::string deep =
        "<array>" + std::string(c.before) + nested("<array>", "", "</array>", 300'000) + "<!-- --></array>";
    writeFile(s.app + "/Contents/Info.plist",
              xmlPlist("<dict><key>KorvelInstallCLI</key><true/><key>x</key>" + deep + "</dict>"));
    // A deep Info.plist counts as wanting nothing: status 0, an empty stderr and no state folder.
    auto result = s.run(s.exe, {"--prepare-installed-cli"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(exists(s.stateDir)) << "nothing done";

    const std::string agent = s.staging + "/Library/LaunchAgents/" + BundleInfo::identifier + ".plist";
    const std::string agentBytes = xmlPlist("<dict><key>x</key>" + deep + "</dict>");
    writeFile(agent, agentBytes);
    // A deep LaunchAgent is a read error with status 1, and the agent file keeps its bytes.
    result = s.run(s.exe, {"--register-source-cli"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "LaunchAgent のファイルを読めません: " + agent + "\n");
    EXPECT_TRUE(readFile(agent) == agentBytes) << "left as it was";
    EXPECT_EQ(linkTarget(s.link), s.exe) << "the link comes first";
  }
}
