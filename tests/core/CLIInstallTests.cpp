/*
 * Tests CLIInstall directly. prepare creates the private state folder with a lock file and points
 * device-lease at the standardized executable. It replaces the link only when the link is missing,
 * already its own or aimed at a listed former executable, and refuses anything else without
 * changing it. The file also checks refusals that come before the folder is touched, the volume
 * check and path standardization. Its second half covers updateLoginAgent, which rewrites a launch
 * agent's third ProgramArguments entry from a former application to the new one and leaves every
 * other file as it was.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/CLIInstall.hpp"
#include "core/PrivateState.hpp"
#include "core/PropertyList.hpp"
#include "support/PropertyListBytes.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

std::string linkTarget(const std::string &path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  return error ? std::string() : target.string();
}

// lstat does not follow the final link, so this tells a link apart from the file it points at.
bool isSymlink(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// rfind with position 0 acts as a prefix test; after prepare, whether it succeeds or refuses, no
// such temporary name may remain.
std::vector<std::string> temporaryLinks(const std::string &folder) {
  std::vector<std::string> found;
  for (const auto &name : listDir(folder))
    if (name.rfind(".device-lease-", 0) == 0)
      found.push_back(name);
  return found;
}

bool notReadOnly(const std::string &) { return false; }

// exe and former are both real files with mode 0755, so either passes as an executable target.
struct LinkFixture : StateFixture {
  std::string exe = root() + "/apps/Pallimo.app/Contents/MacOS/Korvel";
  std::string former = root() + "/apps/Feldra.app/Contents/MacOS/Korvel";
  std::string link = stateDir() + "/device-lease";
  LinkFixture() {
    writeFile(exe, "#!/bin/sh\n", 0755);
    writeFile(former, "#!/bin/sh\n", 0755);
  }
  void prepare() {
    // The former path is spelled with "./" and "x/..", and reduces to
    // root/apps/Feldra.app/Contents/MacOS/Korvel only after standardization; matching it against
    // the link therefore tests that step.
    CLIInstall::prepare(exe, stateDir(), {root() + "/apps/./x/../Feldra.app/Contents/MacOS/Korvel"},
                        notReadOnly);
  }
};

} // namespace

TEST(CLIInstall, LinkTableOverPriorStates) {
  enum class Prior { absent, ours, former, elsewhere, dangling, file, folder };
  struct Case {
    const char *name;
    Prior prior;
    bool occupied;
  };
  // Anything other than no link, our own link or a link to the former executable counts as
  // occupied, including a dangling link, a plain file and a folder.
  const Case cases[] = {
      {"absent", Prior::absent, false},    {"ours", Prior::ours, false},
      {"former", Prior::former, false},    {"elsewhere", Prior::elsewhere, true},
      {"dangling", Prior::dangling, true}, {"file", Prior::file, true},
      {"folder", Prior::folder, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    // The folder is prepared first so each prior state can be placed inside it.
    PrivateState::prepareDirectory(f.stateDir());
    const std::string elsewhere = f.root() + "/elsewhere";
    writeFile(elsewhere, "other program", 0755);
    switch (c.prior) {
    case Prior::absent:
      break;
    case Prior::ours:
      ASSERT_EQ(::symlink(f.exe.c_str(), f.link.c_str()), 0);
      break;
    case Prior::former:
      ASSERT_EQ(::symlink(f.former.c_str(), f.link.c_str()), 0);
      break;
    case Prior::elsewhere:
      ASSERT_EQ(::symlink(elsewhere.c_str(), f.link.c_str()), 0);
      break;
    case Prior::dangling:
      ASSERT_EQ(::symlink((f.root() + "/gone").c_str(), f.link.c_str()), 0);
      break;
    case Prior::file:
      writeFile(f.link, "keep me", 0644);
      break;
    case Prior::folder:
      std::filesystem::create_directory(f.link);
      writeFile(f.link + "/inside", "keep me too");
      break;
    }
    // In the absent case lstat fails and before stays zeroed; it is only compared in the occupied
    // and ours branches.
    struct stat before {};
    ::lstat(f.link.c_str(), &before);

    if (c.occupied) {
      try {
        f.prepare();
        ADD_FAILURE() << "expected occupiedLink";
      } catch (const CLIInstall::Failure &failure) {
        EXPECT_EQ(failure, CLIInstall::Failure::occupiedLink());
        EXPECT_STREQ(failure.what(),
                     "既存の device-lease を確認してください。ファイルは上書きしていません。");
      }
      struct stat after {};
      ASSERT_EQ(::lstat(f.link.c_str(), &after), 0);
      // The same inode shows the entry was neither replaced nor recreated.
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (c.prior == Prior::elsewhere) {
        EXPECT_EQ(linkTarget(f.link), elsewhere);
      } else if (c.prior == Prior::file) {
        EXPECT_EQ(readFile(f.link), "keep me");
      } else if (c.prior == Prior::folder) {
        EXPECT_EQ(readFile(f.link + "/inside"), "keep me too");
      }
      // The program the foreign link named is never written through the link.
      EXPECT_EQ(readFile(elsewhere), "other program");
    } else {
      EXPECT_NO_THROW(f.prepare());
      EXPECT_TRUE(isSymlink(f.link));
      EXPECT_EQ(linkTarget(f.link), f.exe);
      if (c.prior == Prior::ours) {
        struct stat after {};
        ::lstat(f.link.c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << "an up-to-date link is left alone";
      }
    }
    // Applies to every case, so neither a refusal nor a success may leave a temporary link name
    // behind.
    EXPECT_EQ(temporaryLinks(f.stateDir()), std::vector<std::string>{});
  }
}

TEST(CLIInstall, CreatesThePrivateStateDirectoryAndStandardizesTheExecutable) {
  LinkFixture f;
  // "." and "Other.app/.." reduce to f.exe, and the link stores that reduced form, not the
  // spelling given.
  const std::string spelled = f.root() + "/apps/./Other.app/../Pallimo.app/Contents/MacOS/Korvel";
  CLIInstall::prepare(spelled, f.stateDir(), {}, notReadOnly);
  EXPECT_EQ(linkTarget(f.link), f.exe);
  EXPECT_EQ(fileMode(f.stateDir()), 0700);
  EXPECT_TRUE(exists(f.stateDir() + "/lock"));
}

TEST(CLIInstall, RefusalsBeforeTouchingTheStateDirectory) {
  {
    LinkFixture f;
    try {
      // A check that reports read-only makes prepare refuse before it creates anything.
      CLIInstall::prepare(f.exe, f.stateDir(), {}, [](const std::string &) { return true; });
      ADD_FAILURE() << "expected readOnlyVolume";
    } catch (const CLIInstall::Failure &failure) {
      EXPECT_EQ(failure.kind(), CLIInstall::Failure::Kind::readOnlyVolume);
      EXPECT_STREQ(failure.what(),
                   "アプリを Applications フォルダへコピーして開くと、予約コマンドが使えます。");
    }
    EXPECT_FALSE(exists(f.stateDir()));
  }
  {
    LinkFixture f;
    ::chmod(f.exe.c_str(), 0644);
    try {
      CLIInstall::prepare(f.exe, f.stateDir(), {}, notReadOnly);
      ADD_FAILURE() << "expected missingExecutable";
    } catch (const CLIInstall::Failure &failure) {
      EXPECT_EQ(failure.kind(), CLIInstall::Failure::Kind::missingExecutable);
      EXPECT_STREQ(failure.what(), "アプリの予約コマンドが見つかりません。");
    }
    EXPECT_FALSE(exists(f.stateDir()));
  }
  {
    // A missing executable cannot even be asked for its volume.
    LinkFixture f;
    // Here the default volume check is used, so a path that does not exist surfaces as
    // std::system_error rather than a Failure.
    EXPECT_THROW(CLIInstall::prepare(f.root() + "/nothing", f.stateDir(), {}), std::system_error);
  }
}

// Also when the folder is named with trailing slashes, which would make the
// kernel follow the link: the real folder gets no lock, link or mode change.
TEST(CLIInstall, StateDirectoryReplacedByALinkIsRefused) {
  // Each spelling must be refused, whether or not it carries trailing slashes.
  for (const char *slashes : {"", "/", "//"}) {
    LinkFixture f;
    const std::string real = f.root() + "/real";
    std::filesystem::create_directory(real);
    ::chmod(real.c_str(), 0755);
    // The state folder path is itself a link to a real folder, not a folder.
    ASSERT_EQ(::symlink(real.c_str(), f.stateDir().c_str()), 0);
    const std::string given = f.stateDir() + slashes;
    SCOPED_TRACE(given);
    try {
      CLIInstall::prepare(f.exe, given, {}, notReadOnly);
      ADD_FAILURE() << "not refused";
    } catch (const LeaseError &error) {
      // The error names the path as given, trailing slashes included.
      EXPECT_EQ(error, LeaseError::unreadable(given));
    }
    // The link's target gets no lock file, no link and no mode change.
    EXPECT_EQ(listDir(real), std::vector<std::string>{});
    EXPECT_EQ(fileMode(real), 0755);
  }
}

TEST(CLIInstall, VolumeCheckOnAWritableFolderAndAMissingPath) {
  TempDir dir;
  EXPECT_FALSE(CLIInstall::volumeIsReadOnly(dir.path()));
  EXPECT_THROW(CLIInstall::volumeIsReadOnly(dir / "missing"), std::system_error);
}

TEST(CLIInstall, StandardizedPath) {
  // "." and empty parts are dropped, and ".." removes one part but never climbs above "/", while a
  // relative path keeps a leading "..". For example, "a/../../b" becomes "../b", and a trailing
  // slash is removed.
  const std::pair<const char *, const char *> cases[] = {
      {"/a/b/c", "/a/b/c"}, {"/a/./b/", "/a/b"},  {"/a/b/../c", "/a/c"}, {"//a//b", "/a/b"},
      {"/..", "/"},         {"/a/../../b", "/b"}, {"a/../../b", "../b"}, {"/", "/"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(CLIInstall::standardizedPath(in), out) << in;
}

// ---- updateLoginAgent ----

namespace {

constexpr const char *legacyApp = "/Users/me/Applications/Feldra.app";
constexpr const char *newApp = "/Users/me/Applications/Pallimo.app";

// With extras it adds five more keys, including a 100-deep array, so a full agent has the six keys
// counted at 701.
PropertyList::Value agentPlist(const std::vector<std::string> &arguments, bool extras) {
  PropertyList::Value dict(plist_new_dict());
  plist_t array = plist_new_array();
  for (const auto &argument : arguments)
    plist_array_append_item(array, plist_new_string(argument.c_str()));
  plist_dict_set_item(dict.get(), "ProgramArguments", array);
  if (extras) {
    plist_dict_set_item(dict.get(), "Label", plist_new_string("dev.korvel.Korvel"));
    plist_dict_set_item(dict.get(), "RunAtLoad", plist_new_bool(1));
    plist_dict_set_item(dict.get(), "ThrottleInterval", plist_new_uint(30));
    plist_t environment = plist_new_dict();
    plist_dict_set_item(environment, "LANG", plist_new_string("ja_JP.UTF-8"));
    plist_dict_set_item(dict.get(), "EnvironmentVariables", environment);
    // Nested far deeper than real agents, yet within reason: read and kept.
    plist_t deep = plist_new_string("innermost");
    for (int i = 0; i < 100; ++i) {
      plist_t level = plist_new_array();
      // Each new array holds the previous level, so after 100 passes deep is the outermost of 100
      // nested arrays around the string.
      plist_array_append_item(level, deep);
      deep = level;
    }
    plist_dict_set_item(dict.get(), "Nested", deep);
  }
  return dict;
}

// Items that are not strings read as "<not text>", and a missing ProgramArguments gives an empty
// vector.
std::vector<std::string> programArguments(plist_t root) {
  std::vector<std::string> out;
  plist_t array = plist_dict_get_item(root, "ProgramArguments");
  for (uint32_t i = 0; array && i < plist_array_get_size(array); ++i) {
    char *text = nullptr;
    plist_get_string_val(plist_array_get_item(array, i), &text);
    out.emplace_back(text ? text : "<not text>");
    std::free(text);
  }
  return out;
}

} // namespace

TEST(CLIInstall, UpdateLoginAgentTable) {
  struct Case {
    const char *name;
    std::vector<std::string> arguments;
    bool binary;
    bool rewritten;
  };
  // Rewriting needs exactly three arguments: /usr/bin/open, then -g or -a, then a path equal to a
  // listed former application. A trailing slash, an extra argument or another flag is enough to
  // leave the file alone.
  const Case cases[] = {
      {"-g kept", {"/usr/bin/open", "-g", legacyApp}, false, true},
      {"-a", {"/usr/bin/open", "-a", legacyApp}, false, true},
      {"binary input", {"/usr/bin/open", "-g", legacyApp}, true, true},
      {"four arguments", {"/usr/bin/open", "-g", legacyApp, "--args"}, false, false},
      {"two arguments", {"/usr/bin/open", legacyApp}, false, false},
      {"other program", {"/usr/local/bin/open", "-g", legacyApp}, false, false},
      {"other flag", {"/usr/bin/open", "-n", legacyApp}, false, false},
      {"other application", {"/usr/bin/open", "-g", "/Applications/Other.app"}, false, false},
      {"legacy path differently spelled",
       {"/usr/bin/open", "-g", std::string(legacyApp) + "/"},
       false,
       false},
      {"already current", {"/usr/bin/open", "-g", newApp}, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string at = dir / "agent.plist";
    auto original = agentPlist(c.arguments, true);
    const std::string bytes = c.binary ? binaryForm(original.get()) : PropertyList::toXML(original.get());
    writeFile(at, bytes);

    // The new path is given with "./" but expected as newApp, so it is standardized before
    // writing; the former paths are compared as given.
    CLIInstall::updateLoginAgent(at, {"/Applications/Feldra.app", legacyApp},
                                 "/Users/me/Applications/./Pallimo.app");

    const std::string after = readFile(at);
    if (!c.rewritten) {
      // An untouched file must be byte-identical, binary input included.
      EXPECT_EQ(after, bytes);
      continue;
    }
    // A rewritten file is always XML, even when it was read as binary.
    EXPECT_EQ(after.rfind("<?xml", 0), 0u) << "written back as XML";
    auto root = PropertyList::parse(after);
    ASSERT_TRUE(root);
    auto expected = c.arguments;
    expected[2] = newApp;
    EXPECT_EQ(programArguments(root.get()), expected);
    // Every other key survives with its value.
    plist_dict_set_item(original.get(), "ProgramArguments",
                        plist_copy(plist_dict_get_item(root.get(), "ProgramArguments")));
    EXPECT_EQ(PropertyList::toXML(original.get()), PropertyList::toXML(root.get()));
    EXPECT_EQ(plist_dict_get_size(root.get()), 6u);
    // No temporary file is left beside the agent.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"agent.plist"});
  }
}

TEST(CLIInstall, UpdateLoginAgentLeavesOddFilesAlone) {
  TempDir dir;
  // Missing: nothing created.
  EXPECT_NO_THROW(CLIInstall::updateLoginAgent(dir / "none.plist", {legacyApp}, newApp));
  EXPECT_FALSE(exists(dir / "none.plist"));

  // Not a property list: an error, bytes untouched.
  for (const char *junk :
       {"", "not a plist", "<?xml version=\"1.0\"?><plist><dict><key>x</key>", "bplist00\x01\x02\x03"}) {
    writeFile(dir / "bad.plist", junk);
    EXPECT_THROW(CLIInstall::updateLoginAgent(dir / "bad.plist", {legacyApp}, newApp), std::exception)
        << junk;
    EXPECT_EQ(readFile(dir / "bad.plist"), junk);
  }

  // A top level that is not a dictionary, or arguments that are not all text.
  PropertyList::Value array(plist_new_array());
  plist_array_append_item(array.get(), plist_new_string("/usr/bin/open"));
  writeFile(dir / "array.plist", PropertyList::toXML(array.get()));
  auto mixed = agentPlist({"/usr/bin/open", "-g"}, false);
  plist_array_append_item(plist_dict_get_item(mixed.get(), "ProgramArguments"), plist_new_uint(3));
  writeFile(dir / "mixed.plist", PropertyList::toXML(mixed.get()));
  for (const char *name : {"array.plist", "mixed.plist"}) {
    const std::string before = readFile(dir / name);
    EXPECT_NO_THROW(CLIInstall::updateLoginAgent(dir / name, {legacyApp}, newApp)) << name;
    EXPECT_EQ(readFile(dir / name), before) << name;
  }

  // Nesting too deep for the library to free: an unreadable file.
  const std::string arguments =
      "<key>ProgramArguments</key><array><string>/usr/bin/open</string><string>-g</string><string>" +
      std::string(legacyApp) + "</string></array>";
  struct Deep {
    const char *name;
    std::string bytes;
  };
  const Deep deep[] = {
      {"300,000 arrays", xmlPlist("<dict>" + arguments + "<key>x</key>" +
                                  nested("<array>", "", "</array>", 300'000) + "</dict>")},
      {"300,000 dictionaries",
       xmlPlist("<dict>" + arguments + "<key>x</key>" +
                nested("<dict><key>k</key>", "<true/>", "</dict>", 300'000) + "</dict>")},
      {"300,000 binary arrays", binary::nestedArrays(300'000)},
  };
  for (const auto &c : deep) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "deep.plist", c.bytes);
    // Deep nesting must throw InvalidPropertyList itself, not some other exception.
    EXPECT_THROW(CLIInstall::updateLoginAgent(dir / "deep.plist", {legacyApp}, newApp),
                 CLIInstall::InvalidPropertyList);
    EXPECT_TRUE(readFile(dir / "deep.plist") == c.bytes) << "left as it was";
  }

  // A FIFO in its place is an error, not a hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0644), 0);
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so the call
  // must fail with std::system_error instead of waiting.
  EXPECT_THROW(CLIInstall::updateLoginAgent(dir / "fifo.plist", {legacyApp}, newApp), std::system_error);
}
