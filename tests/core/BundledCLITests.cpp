/*
 * Checks how BundleInfo describes a bundle from an executable path and its Info.plist, and how
 * prepareBundledCLI decides whether to point the device-lease link in the private state folder at
 * the running executable. Each case builds a temporary tree and uses ScopedEnv to point HOME,
 * KORVEL_SUPPORT_DIR and KORVEL_STAGING_HOME into it. It writes a small shell script as the
 * executable, calls prepareBundledCLI, and checks the link's stored target, the
 * CLIInstall::Failure thrown and whether launch agent files changed. A running copy of /bin/sleep
 * is used to test reading /proc/PID/exe after the file on disk has changed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "core/BundleInfo.hpp"
#include "core/BundledCLI.hpp"
#include "core/LoginItem.hpp"
#include "core/Paths.hpp"
#include "core/PropertyList.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Passed as the read-only-volume check, so every location counts as writable and a readOnlyVolume
// refusal can never hide the outcome under test.
bool notReadOnly(const std::string &) { return false; }

// Returns the link's stored text without resolving it, or an empty string when the path is missing
// or not a link, so a failed expectation shows a mismatch instead of throwing.
std::string linkTarget(const std::string &path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  return error ? std::string() : target.string();
}

// For example, "/r/home/Applications" gives
// "/r/home/Applications/Pallimo.app/Contents/MacOS/Korvel".
std::string installedExecutable(const std::string &applications) {
  return applications + "/Pallimo.app/Contents/MacOS/Korvel";
}

// The dictionary takes ownership of value through plist_dict_set_item, so each plist_t from a case
// table is consumed by exactly one call; a null value leaves the KorvelInstallCLI key out.
void writeInfoPlist(const std::string &app, plist_t value) {
  PropertyList::Value dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "CFBundleIdentifier", plist_new_string(BundleInfo::identifier));
  if (value)
    plist_dict_set_item(dict.get(), "KorvelInstallCLI", value);
  writeFile(app + "/Contents/Info.plist", PropertyList::toXML(dict.get()));
}

} // namespace

TEST(BundleInfo, BundleFromTheExecutablePath) {
  TempDir dir;
  // With the executable under X.app/Contents/MacOS, bundlePath is X.app itself and the key is read
  // from its Info.plist.
  const std::string app = dir / "Apps/Pallimo.app";
  writeInfoPlist(app, plist_new_bool(1));
  auto bundled = BundleInfo::forExecutable(app + "/Contents/MacOS/Korvel");
  EXPECT_EQ(bundled.bundlePath, app);
  EXPECT_TRUE(bundled.installCLI);

  // An executable outside any ".app" gets its own folder as bundlePath, and installCLI stays
  // false.
  auto bare = BundleInfo::forExecutable(dir / "build/korvel");
  EXPECT_EQ(bare.bundlePath, dir / "build");
  EXPECT_FALSE(bare.installCLI);

  // Right folder names but no ".app": not a bundle.
  writeInfoPlist(dir / "Plain", plist_new_bool(1));
  EXPECT_FALSE(BundleInfo::forExecutable(dir / "Plain/Contents/MacOS/Korvel").installCLI);

  // main() describes this test binary, so only an absolute path that exists is checked.
  auto self = BundleInfo::main();
  EXPECT_EQ(self.executablePath.front(), '/');
  EXPECT_TRUE(exists(self.executablePath));
}

// What /proc/PID/exe names after the running file was replaced, removed,
// or when its real name ends the way the kernel marks a removed file.
TEST(BundleInfo, RunningExecutableAfterTheFileChanged) {
  // replaced unlinks the file and copies a new one to the same path; removed only unlinks it; none
  // leaves the file alone, but its name already ends in " (deleted)".
  enum class Change { replaced, removed, none };
  struct Case {
    const char *name;
    const char *file;
    Change change;
  };
  const Case cases[] = {
      {"replaced by an update", "Korvel", Change::replaced},
      {"removed", "Korvel", Change::removed},
      {"really named so", "Korvel (deleted)", Change::none},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string program = dir / (std::string("Pallimo.app/Contents/MacOS/") + c.file);
    std::filesystem::create_directories(Paths::parent(program));
    // A real binary is needed so the child keeps running while its file is unlinked or replaced
    // under it.
    std::filesystem::copy_file("/bin/sleep", program);
    ::chmod(program.c_str(), 0755);

    std::string seconds = "30";
    // Both entries are "30": argv[0] is only the program name, and sleep takes argv[1] as the
    // number of seconds.
    char *argv[] = {seconds.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Passed to runningExecutable in place of the current process's link, so the child's image is
    // inspected.
    const std::string procLink = "/proc/" + std::to_string(pid) + "/exe";
    // Until exec has happened the link still names this test program.
    EXPECT_TRUE(eventually([&] { return BundleInfo::runningExecutable(procLink) == program; }));

    // Unlinking while the child runs makes the kernel mark the link text as removed;
    // runningExecutable must still give back the path as spawned.
    if (c.change != Change::none)
      ::unlink(program.c_str());
    // The path exists again but names a new inode, not the one the child is running.
    if (c.change == Change::replaced)
      std::filesystem::copy_file("/bin/sleep", program);
    // In every case the answer is the spawned path, including the literal " (deleted)" name in the
    // last case.
    EXPECT_EQ(BundleInfo::runningExecutable(procLink), program);
    // The recovered path must still lead forExecutable to the enclosing Pallimo.app.
    EXPECT_EQ(BundleInfo::forExecutable(BundleInfo::runningExecutable(procLink)).bundlePath,
              dir / "Pallimo.app");

    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

TEST(BundleInfo, InstallKeyIsTrueOnlyForABooleanTrue) {
  struct Case {
    const char *name;
    plist_t value;
    bool binary;
    bool expected;
  };
  // Only a boolean true counts: the strings "YES" and "true" and the integer 1 all read as false,
  // and the null entry writes no key at all.
  const Case cases[] = {
      {"true", plist_new_bool(1), false, true},
      {"true, binary plist", plist_new_bool(1), true, true},
      {"false", plist_new_bool(0), false, false},
      {"absent", nullptr, false, false},
      {"text YES", plist_new_string("YES"), false, false},
      {"text true", plist_new_string("true"), false, false},
      {"integer 1", plist_new_uint(1), false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string app = dir / "Pallimo.app";
    writeInfoPlist(app, c.value);
    // The XML file is re-encoded in binary, so the same key is checked in both encodings.
    if (c.binary) {
      auto root = PropertyList::parse(readFile(app + "/Contents/Info.plist"));
      writeFile(app + "/Contents/Info.plist", binaryForm(root.get()));
    }
    // The path goes straight to readInstallCLI here, without finding the bundle from an
    // executable.
    EXPECT_EQ(BundleInfo::readInstallCLI(app + "/Contents/Info.plist"), c.expected);
  }
  TempDir dir;
  // A missing file and a truncated XML document both read as false instead of throwing.
  EXPECT_FALSE(BundleInfo::readInstallCLI(dir / "missing.plist"));
  writeFile(dir / "junk.plist", "<plist><dict><key>KorvelInstallCLI</key><true/>");
  EXPECT_FALSE(BundleInfo::readInstallCLI(dir / "junk.plist"));
}

// The whole file is refused when any value nests too deeply, as if it
// could not be read; a file nested deeply but within reason is read.
TEST(BundleInfo, AnInfoPlistNestedTooDeeplyHasNoInstallKey) {
  // The Deep key is given the nested value, so the install key itself is valid and only the depth
  // decides the result.
  const std::string key = "<key>KorvelInstallCLI</key><true/><key>Deep</key>";
  // A binary Info.plist with the key true and arrays nested depth levels.
  auto binaryInfo = [](std::uint32_t depth) {
    // Objects 0 to 3 are the top dictionary, the two key strings and true. The arrays follow from
    // index 4, and array i refers to index 5+i, so the chain ends at the string pushed last. With
    // depth 2, the arrays sit at 4 and 5 and the string at 6.
    std::vector<std::string> objects = {binary::dict({1, 2}, {3, 4}), binary::ascii("KorvelInstallCLI"),
                                        binary::ascii("Deep"), binary::boolean(true)};
    for (std::uint32_t i = 0; i < depth; ++i)
      objects.push_back(binary::array({5 + i}));
    objects.push_back(binary::ascii("innermost"));
    return binary::plist(objects);
  };
  struct Case {
    const char *name;
    std::string bytes;
    bool expected;
  };
  // At a depth of 300,000 the whole file must read as false even though its key is true, while a
  // depth of 100 must still read as true, in both XML and binary.
  const Case cases[] = {
      {"300,000 arrays", xmlPlist("<dict>" + key + nested("<array>", "", "</array>", 300'000) + "</dict>"),
       false},
      {"300,000 dictionaries",
       xmlPlist("<dict>" + key + nested("<dict><key>k</key>", "<true/>", "</dict>", 300'000) + "</dict>"),
       false},
      {"300,000 binary arrays", binaryInfo(300'000), false},
      {"100 arrays", xmlPlist("<dict>" + key + nested("<array>", "", "</array>", 100) + "</dict>"), true},
      {"100 binary arrays", binaryInfo(100), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "Info.plist", c.bytes);
    EXPECT_EQ(BundleInfo::readInstallCLI(dir / "Info.plist"), c.expected);
  }
}

// The staging rules: which combinations of KORVEL_SUPPORT_DIR,
// KORVEL_STAGING_HOME and executable location install the link.
TEST(BundledCLI, StagingRulesTable) {
  // staging and home put the bundle under staging/Applications or home/Applications; build uses a
  // bare folder; stagingNotExecutable is the staging location with mode 0644.
  enum class Where { staging, home, build, stagingNotExecutable };
  struct Case {
    const char *name;
    bool sourceInstall;
    bool installKey;
    // Relative to the test root; "<unset>" leaves the variable out; a value
    // starting with "=" is used verbatim.
    const char *supportDir;
    const char *stagingHome;
    Where where;
    bool installs;
  };
  // The lambda at 227 compares by pointer, so only this exact pointer leaves a variable unset; an
  // equal string from elsewhere would not.
  const char *unset = "<unset>";
  const char *stagedSupport = "staging/Library/Application Support/Korvel";
  const Case cases[] = {
      {"valid staging", true, false, stagedSupport, "staging", Where::staging, true},
      {"valid staging, installed option with key", false, true, stagedSupport, "staging", Where::staging,
       true},
      {"staging home through a link", true, false, stagedSupport, "staging-link", Where::staging, true},
      {"staging home missing", true, false, stagedSupport, unset, Where::staging, false},
      {"staging home relative", true, false, stagedSupport, "=staging", Where::staging, false},
      {"staging home is /", true, false, stagedSupport, "=/", Where::staging, false},
      {"staging home is the home folder", true, false, "home/Library/Application Support/Korvel", "home",
       Where::home, false},
      {"support folder not named Korvel", true, false, "staging/Library/Application Support/Other", "staging",
       Where::staging, false},
      {"support folder outside staging", true, false, "elsewhere/Korvel", "staging", Where::staging, false},
      {"support variable empty", true, false, "=", "staging", Where::staging, false},
      {"home copy while staging", true, false, stagedSupport, "staging", Where::home, false},
      {"not executable", true, false, stagedSupport, "staging", Where::stagingNotExecutable, false},
      {"source install from home", true, false, unset, unset, Where::home, true},
      {"build folder", true, false, unset, unset, Where::build, false},
      {"staging copy without staging variables", true, false, unset, unset, Where::staging, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // Every case gets both folders, plus staging-link, a folder link to staging, so the
    // through-a-link case resolves to the same place.
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "staging");
    std::filesystem::create_directory_symlink(root / "staging", root / "staging-link");
    // Maps a case's text to the variable's value. The unset pointer gives no variable, and a
    // leading "=" passes the rest verbatim, so "=" gives an empty value and "=/" gives "/". Any
    // other text is joined to the test root.
    auto value = [&](const char *text) -> std::optional<std::string> {
      if (text == unset)
        return std::nullopt;
      if (text[0] == '=')
        return std::string(text + 1);
      return root / text;
    };
    // With HOME inside the root, the default support folder is root/home/Library/Application
    // Support/Korvel.
    ScopedEnv home("HOME", root / "home");
    ScopedEnv support("KORVEL_SUPPORT_DIR", value(c.supportDir));
    ScopedEnv staging("KORVEL_STAGING_HOME", value(c.stagingHome));

    std::string exe;
    switch (c.where) {
    case Where::staging:
    case Where::stagingNotExecutable:
      exe = installedExecutable(root / "staging/Applications");
      break;
    case Where::home:
      exe = installedExecutable(root / "home/Applications");
      break;
    case Where::build:
      exe = root / "build/korvel";
      break;
    }
    // Mode 0644 makes the stagingNotExecutable case fail only on the executable check, at an
    // otherwise valid staging location.
    writeFile(exe, "#!/bin/sh\n", c.where == Where::stagingNotExecutable ? 0644 : 0755);
    auto bundle = BundleInfo::forExecutable(exe);
    // No Info.plist exists here, so the key is set by hand; it matters only for the installed
    // option, where sourceInstall is false.
    bundle.installCLI = c.installKey;

    // The link is expected in the named support folder when one is given as a root-relative path;
    // when the variable is unset or given verbatim, the check uses the home folder's default.
    const std::string stateDir = c.supportDir == unset || c.supportDir[0] == '='
                                     ? root / "home/Library/Application Support/Korvel"
                                     : root / c.supportDir;
    if (c.installs) {
      // Success means device-lease is a link whose stored text is exactly exe.
      EXPECT_NO_THROW(prepareBundledCLI(c.sourceInstall, bundle, notReadOnly));
      EXPECT_EQ(linkTarget(stateDir + "/device-lease"), exe);
    } else {
      // Every refusal in this table must be invalidInstallLocation and must leave no link behind.
      try {
        prepareBundledCLI(c.sourceInstall, bundle, notReadOnly);
        ADD_FAILURE() << "expected invalidInstallLocation";
      } catch (const CLIInstall::Failure &failure) {
        EXPECT_EQ(failure, CLIInstall::Failure::invalidInstallLocation());
      }
      EXPECT_FALSE(exists(stateDir + "/device-lease"));
    }
  }
}

TEST(BundledCLI, NothingWithoutTheInstallKey) {
  StateFixture state;
  TempDir build;
  writeFile(build / "korvel", "#!/bin/sh\n", 0755);
  // A rejected location is not even looked at.
  EXPECT_NO_THROW(prepareBundledCLI(false, BundleInfo::forExecutable(build / "korvel"), notReadOnly));
  // Without the key and outside a source install, no state folder is created at all.
  EXPECT_FALSE(exists(state.stateDir()));
  // The same bare build folder, given as a source install, is checked and refused.
  EXPECT_THROW(prepareBundledCLI(true, BundleInfo::forExecutable(build / "korvel"), notReadOnly),
               CLIInstall::Failure);
}

TEST(BundledCLI, TakesOverFromFormerCopiesAndRepointsTheStagingAgent) {
  TempDir root;
  const std::string staging = root / "staging";
  const std::string stateDir = staging + "/Library/Application Support/Korvel";
  ScopedEnv home("HOME", root / "home");
  ScopedEnv support("KORVEL_SUPPORT_DIR", stateDir);
  ScopedEnv stagingHome("KORVEL_STAGING_HOME", staging);
  std::filesystem::create_directories(root / "home");

  const std::string exe = installedExecutable(staging + "/Applications");
  writeFile(exe, "#!/bin/sh\n", 0755);
  // A private state folder already holds a link to Feldra.app in the staging Applications folder,
  // the former name that the install is allowed to take over.
  std::filesystem::create_directories(stateDir);
  ::chmod(stateDir.c_str(), 0700);
  ASSERT_EQ(::symlink((staging + "/Applications/Feldra.app/Contents/MacOS/Korvel").c_str(),
                      (stateDir + "/device-lease").c_str()),
            0);

  // The staging home's agent still opens the former application; the real
  // home's agent must not be looked at.
  auto agent = [](const std::string &app) {
    PropertyList::Value dict(plist_new_dict());
    plist_t arguments = plist_new_array();
    for (const char *argument : {"/usr/bin/open", "-g"})
      plist_array_append_item(arguments, plist_new_string(argument));
    plist_array_append_item(arguments, plist_new_string(app.c_str()));
    plist_dict_set_item(dict.get(), "ProgramArguments", arguments);
    return PropertyList::toXML(dict.get());
  };
  // Both agents name the former application, but only the staging home's agent is in scope while
  // staging is active.
  const std::string stagingAgent = LoginItem::launchAgentPath(staging);
  const std::string homeAgent = LoginItem::launchAgentPath(root / "home");
  writeFile(stagingAgent, agent(staging + "/Applications/Feldra.app"));
  writeFile(homeAgent, agent(staging + "/Applications/Feldra.app"));
  const std::string homeBefore = readFile(homeAgent);

  prepareBundledCLI(true, BundleInfo::forExecutable(exe), notReadOnly);

  EXPECT_EQ(linkTarget(stateDir + "/device-lease"), exe);
  // The application argument now names the new bundle, and the other arguments are unchanged.
  EXPECT_EQ(readFile(stagingAgent), agent(staging + "/Applications/Pallimo.app"));
  // The real home's agent stays byte for byte as it was.
  EXPECT_EQ(readFile(homeAgent), homeBefore);
}

// Without staging: a link to the copy in "/Applications" (or to the former
// application there) is taken over by the home folder's copy, except for a
// source install, which accepts home/Applications only. The agent looked at
// is the home folder's.
TEST(BundledCLI, HomeCopyTakesOverTheSystemFolderUnlessFromSource) {
  std::error_code ignored;
  // /Applications is resolved through any links so the link targets are written in the same
  // resolved form; the error is ignored and whatever weakly_canonical returned is used.
  const std::string systemApplications = std::filesystem::weakly_canonical("/Applications", ignored).string();
  const std::string systemFormerApp = systemApplications + "/Feldra.app";
  struct Case {
    const char *name;
    bool sourceInstall;
    std::string linkedTo;
    bool replaced;
  };
  const Case cases[] = {
      {"installed, system copy", false, installedExecutable(systemApplications), true},
      {"installed, system former copy", false, systemFormerApp + "/Contents/MacOS/Korvel", true},
      {"source, system copy", true, installedExecutable(systemApplications), false},
      {"source, system former copy", true, systemFormerApp + "/Contents/MacOS/Korvel", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string home = root / "home";
    ScopedEnv homeEnv("HOME", home);
    // Both staging variables are removed, so the state folder is the home folder's default.
    ScopedEnv support("KORVEL_SUPPORT_DIR", std::nullopt);
    ScopedEnv staging("KORVEL_STAGING_HOME", std::nullopt);
    const std::string stateDir = home + "/Library/Application Support/Korvel";
    std::filesystem::create_directories(stateDir);
    ::chmod(stateDir.c_str(), 0700);
    // The link already points at the system folder's copy or at its former application.
    ASSERT_EQ(::symlink(c.linkedTo.c_str(), (stateDir + "/device-lease").c_str()), 0);

    const std::string exe = installedExecutable(home + "/Applications");
    writeFile(exe, "#!/bin/sh\n", 0755);
    auto bundle = BundleInfo::forExecutable(exe);
    // Set by hand, so the installed option gets past the key check and reaches the link decision.
    bundle.installCLI = true;

    // The home agent opens the former system application with -a; it must change only when the
    // link is taken over.
    PropertyList::Value dict(plist_new_dict());
    plist_t arguments = plist_new_array();
    for (const std::string &argument : {std::string("/usr/bin/open"), std::string("-a"), systemFormerApp})
      plist_array_append_item(arguments, plist_new_string(argument.c_str()));
    plist_dict_set_item(dict.get(), "ProgramArguments", arguments);
    const std::string agent = LoginItem::launchAgentPath(home);
    writeFile(agent, PropertyList::toXML(dict.get()));
    const std::string agentBefore = readFile(agent);

    if (c.replaced) {
      EXPECT_NO_THROW(prepareBundledCLI(c.sourceInstall, bundle, notReadOnly));
      EXPECT_EQ(linkTarget(stateDir + "/device-lease"), exe);
      auto parsed = PropertyList::parse(readFile(agent));
      ASSERT_TRUE(parsed);
      // Index 2 is the application path, after /usr/bin/open and -a.
      plist_t written = plist_array_get_item(plist_dict_get_item(parsed.get(), "ProgramArguments"), 2);
      char *text = nullptr;
      plist_get_string_val(written, &text);
      EXPECT_STREQ(text, (home + "/Applications/Pallimo.app").c_str());
      // plist_get_string_val returns an allocated copy, freed here.
      std::free(text);
    } else {
      // A source install accepts only home/Applications, so both system targets are refused with
      // occupiedLink, leaving the link and the agent untouched.
      try {
        prepareBundledCLI(c.sourceInstall, bundle, notReadOnly);
        ADD_FAILURE() << "expected occupiedLink";
      } catch (const CLIInstall::Failure &failure) {
        EXPECT_EQ(failure, CLIInstall::Failure::occupiedLink());
      }
      EXPECT_EQ(linkTarget(stateDir + "/device-lease"), c.linkedTo);
      EXPECT_EQ(readFile(agent), agentBefore);
    }
  }
}
