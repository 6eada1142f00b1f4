// The device-lease command end to end: the built executable run as a process
// in real git worktrees, its stdout, stderr and status compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/Json.hpp"
#include "core/LeaseCommand.hpp"
#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

const std::string shipped = KORVEL_EXECUTABLE;
const std::string withFakes = KORVEL_FAKE_TOOLS_EXECUTABLE;
const std::string usageOut = std::string(LeaseCommand::usage) + "\n";

struct Sim {
  std::string name;
  std::string state = "Shutdown";
  std::string deviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
  std::string runtime = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
};

// One repository with worktrees, a private home and state directory, a fake
// simulator tool's answers and, on request, an Android SDK with fake tools.
class Lab {
public:
  Lab() {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(fakeXcrun());
    git({"init", "-q", "-b", "main", repo()});
    git({"-C", repo(), "config", "user.name", "Korvel Test"});
    git({"-C", repo(), "config", "user.email", "test@example.invalid"});
    writeFile(repo() + "/README", "test\n");
    git({"-C", repo(), "add", "README"});
    git({"-C", repo(), "commit", "-q", "-m", "start"});
  }

  std::string home() const { return root_ / "home"; }
  std::string state() const { return root_ / "state"; }
  std::string repo() const { return root_ / "repo"; }
  std::string xcode() const { return root_ / "xcode"; }
  // Where tests/fakes/xcrun finds its answers and writes its log.
  std::string fakeXcrun() const { return xcode() + "/fake-xcrun"; }
  std::string sdk() const { return root_ / "sdk"; }
  std::string path(const std::string &relative) const { return root_ / relative; }

  // A new worktree on its own branch; returns its path. Its index and HEAD
  // are dated a day ahead, so the device list reads "いま作業中" however long
  // the test takes.
  std::string addWorktree(const std::string &relative, std::string branch = {}) {
    std::string where = root_ / relative;
    if (branch.empty())
      branch = std::filesystem::path(relative).filename().string();
    git({"-C", repo(), "worktree", "add", "-q", "-b", branch, where});
    auto gitFile = readFile(where + "/.git"); // "gitdir: PATH\n"
    std::string gitDir = gitFile.substr(8, gitFile.find('\n') - 8);
    auto ahead = std::filesystem::file_time_type::clock::now() + std::chrono::hours(24);
    for (const char *name : {"/index", "/HEAD"})
      std::filesystem::last_write_time(gitDir + name, ahead);
    return where;
  }

  void setSimulators(const std::vector<Sim> &sims) {
    nlohmann::json devices = nlohmann::json::object();
    int n = 0;
    for (const auto &sim : sims) {
      char udid[40];
      std::snprintf(udid, sizeof udid, "00000000-0000-4000-8000-%012d", ++n);
      devices[sim.runtime].push_back({{"name", sim.name},
                                      {"udid", udid},
                                      {"state", sim.state},
                                      {"isAvailable", true},
                                      {"deviceTypeIdentifier", sim.deviceType}});
    }
    writeFile(fakeXcrun() + "/simctl-list-devices.out", nlohmann::json{{"devices", devices}}.dump(2));
  }

  // The fake simulator tool is there but fails: the list is not available.
  void failSimulatorList() { writeFile(fakeXcrun() + "/simctl-list-devices.status", "1"); }

  // A lease of owner under key, written as another process would have left it.
  void writeLease(const std::string &key, const std::string &owner) {
    PrivateState::prepareDirectory(state());
    PrivateState::write(
        Json::write(nlohmann::json{{key, {{"owner", owner}, {"since", 1.5e9}}}}, Json::Style::pretty),
        state() + "/leases.json");
  }

  // An SDK whose fake emulator lists these AVDs and whose adb knows no device.
  void setAvds(const std::vector<std::string> &avds) {
    std::string list;
    for (const auto &avd : avds)
      list += avd + "\n";
    std::filesystem::create_directories(sdk() + "/emulator");
    std::filesystem::create_directories(sdk() + "/platform-tools");
    std::filesystem::copy_file(std::string(KORVEL_TEST_FAKES_DIR) + "/emulator",
                               sdk() + "/emulator/emulator");
    std::filesystem::copy_file(std::string(KORVEL_TEST_FAKES_DIR) + "/adb", sdk() + "/platform-tools/adb");
    writeFile(sdk() + "/emulator/list-avds.out", list);
    writeFile(sdk() + "/platform-tools/devices.out", "List of devices attached\n");
  }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> env = {{"HOME", home()},
                                              {"KORVEL_SUPPORT_DIR", state()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"DEVELOPER_DIR", xcode()},
                                              {"ANDROID_HOME", sdk()}};
    for (const auto &[name, value] : extraEnv)
      env[name] = value;
    return env;
  }

  ProcessResult run(const std::string &executable, const std::vector<std::string> &args,
                    const std::string &cwd) const {
    std::vector<std::string> argv = {executable};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    options.env = env();
    return runProcess(argv, options);
  }

  // Runs the executable under the link name "device-lease".
  ProcessResult lease(const std::vector<std::string> &args, const std::string &cwd,
                      const std::string &executable = withFakes) {
    std::string link = root_ / ("bin-" + std::to_string(std::hash<std::string>{}(executable)));
    if (!exists(link + "/device-lease")) {
      std::filesystem::create_directories(link);
      std::filesystem::create_symlink(executable, link + "/device-lease");
    }
    return run(link + "/device-lease", args, cwd);
  }

  nlohmann::json leases() const {
    auto bytes = readFile(state() + "/leases.json");
    return bytes.empty() ? nlohmann::json::object() : nlohmann::json::parse(bytes);
  }

  std::map<std::string, std::string> extraEnv;

private:
  void git(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/git"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = std::map<std::string, std::string>{
        {"HOME", home()}, {"PATH", "/usr/bin:/bin"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto result = runProcess(argv, options);
    ASSERT_EQ(result.status, 0) << result.err;
  }

  TempDir root_;
};

std::string err(const std::string &text) { return "device-lease: " + text + "\n"; }

std::vector<Sim> devIPhones(int count) {
  std::vector<Sim> sims;
  for (int i = 1; i <= count; ++i)
    sims.push_back({"Dev iPhone " + std::to_string(i)});
  return sims;
}

#define EXPECT_RESULT(result, status_, out_, err_)                                                           \
  do {                                                                                                       \
    const auto &r_ = (result);                                                                               \
    EXPECT_EQ(r_.status, status_);                                                                           \
    EXPECT_EQ(r_.out, out_);                                                                                 \
    EXPECT_EQ(r_.err, err_);                                                                                 \
  } while (0)

struct Case {
  std::vector<std::string> args;
  bool inWorktree;
  int status;
  std::string out;
  std::string err;
};

// Runs each case under the link name, in a fresh worktree or outside any,
// with the shipped executable unless another is named.
void runTable(const std::vector<Case> &cases, const std::string &executable = shipped,
              const std::function<void(Lab &)> &prepare = {}) {
  Lab lab;
  if (prepare)
    prepare(lab);
  std::string worktree = lab.addWorktree("repo/.claude/worktrees/agent-a");
  std::string outside = lab.home();
  for (const auto &c : cases) {
    std::string shown;
    for (const auto &a : c.args)
      shown += " [" + a + "]";
    SCOPED_TRACE(shown + (c.inWorktree ? " in worktree" : " outside"));
    EXPECT_RESULT(lab.lease(c.args, c.inWorktree ? worktree : outside, executable), c.status, c.out, c.err);
  }
}

// The shipped executable runs the simulator tool at its fixed path, which this
// platform does not have.
#define KORVEL_REQUIRE_NO_SIMULATOR_TOOL()                                                                   \
  do {                                                                                                       \
    if (exists("/usr/bin/xcrun"))                                                                            \
      GTEST_SKIP() << "this machine has a simulator tool at /usr/bin/xcrun";                                 \
  } while (0)

} // namespace

// Help, and every malformed argument list: the usage on stdout, nothing on
// stderr.
TEST(LeaseCommandE2E, UsageTable) {
  const std::vector<Case> cases = {
      {{}, false, 0, usageOut, ""},
      {{"help"}, false, 0, usageOut, ""},
      {{"help", "extra"}, true, 0, usageOut, ""},
      {{"--help", "claim", "x"}, true, 0, usageOut, ""},
      {{"-h"}, false, 0, usageOut, ""},
      {{"-h", "claim"}, false, 0, usageOut, ""},
      {{"list", "extra"}, true, 64, usageOut, ""},
      {{"claim-next", "ios", "ipad"}, true, 64, usageOut, ""},
      {{"claim-next", "tablet"}, true, 64, usageOut, ""},
      {{"claim-next", "iOS"}, true, 64, usageOut, ""},
      {{"claim"}, true, 64, usageOut, ""},
      {{"claim", "--force"}, true, 64, usageOut, ""},
      {{"claim", "--force", "Dev iPhone 1"}, true, 64, usageOut, ""},
      {{"claim", "X", "--forced"}, true, 64, usageOut, ""},
      {{"claim", "X", "--force", "--force"}, true, 64, usageOut, ""},
      {{"check", "X", "--force"}, true, 64, usageOut, ""},
      {{"check"}, true, 64, usageOut, ""},
      {{"release", "--force"}, true, 64, usageOut, ""},
      {{"release", "X", "Y"}, true, 64, usageOut, ""},
      {{"bogus"}, true, 64, usageOut, ""},
      {{"claim-next"}, false, 64, usageOut, ""},
      {{"claim-next", "tablet"}, false, 64, usageOut, ""},
      {{"claim", "X"}, false, 64, usageOut, ""},
      {{"check", "X"}, false, 64, usageOut, ""},
      {{"release", "X"}, false, 64, usageOut, ""},
  };
  runTable(cases);
}

// Without the simulator tool no simulator can exist here: the list is
// complete without it, a name found nowhere is no device, and the iOS pools
// have nothing free. The Android tools are missing too, so their list is
// still unavailable.
TEST(LeaseCommandE2E, ResultsWithoutSimulatorTool) {
  KORVEL_REQUIRE_NO_SIMULATOR_TOOL();
  const std::string noneFree = "指定した種類に空いている共用端末がありません";
  const std::vector<Case> cases = {
      {{"list"}, false, 0, "\n", ""},
      {{"claim", "X"},
       true,
       64,
       "",
       err("「X」という端末はありません。device-lease list で端末名を確認してください")},
      {{"claim", "X", "--force"},
       true,
       64,
       "",
       err("「X」という端末はありません。device-lease list で端末名を確認してください")},
      {{"claim-next"}, true, 75, "", err(noneFree)},
      {{"claim-next", "duo"}, true, 75, "", err(noneFree)},
      {{"claim-next", "ipad"}, true, 75, "", err(noneFree)},
      {{"claim-next", "android"}, true, 1, "", err("指定した種類の端末一覧を取れませんでした")},
      {{"check", "X"}, true, 75, "", err("この端末は予約されていません")},
      {{"release", "X"}, true, 0, "", ""},
  };
  runTable(cases);
}

// A simulator tool that is there but fails makes the simulator list
// unavailable, and every answer says so.
TEST(LeaseCommandE2E, ResultsWithAFailingSimulatorTool) {
  const std::string noSims = "シミュレータの一覧を取れませんでした";
  const std::vector<Case> cases = {
      // Runs without a worktree and reports the missing list inside the list.
      {{"list"}, false, 1, "⚠︎ " + noSims + "\n", ""},
      {{"claim", "X"}, true, 1, "", err(noSims)},
      {{"claim-next"}, true, 1, "", err("指定した種類の端末一覧を取れませんでした")},
      {{"claim-next", "ipad"}, true, 1, "", err("指定した種類の端末一覧を取れませんでした")},
      {{"claim-next", "android"}, true, 1, "", err("指定した種類の端末一覧を取れませんでした")},
      {{"check", "X"}, true, 75, "", err("この端末は予約されていません")},
      {{"release", "X"}, true, 0, "", ""},
  };
  runTable(cases, withFakes, [](Lab &lab) { lab.failSimulatorList(); });
}

// Beside the simulator tool an Android device is still claimed by name. A name
// found nowhere is no device where the tool is absent, and an unavailable
// simulator list where it fails, whatever the Android list. A leftover iOS
// lease is a missing device in the first case and an unknown one in the
// second.
TEST(LeaseCommandE2E, AndroidClaimAndLeftoverLeaseBesideTheSimulatorTool) {
  struct ToolCase {
    const char *name;
    std::string executable;
    bool fails;
    int unknownStatus;
    std::string unknownErr;
    int listStatus;
    std::string listOut;
  };
  const std::vector<ToolCase> cases = {
      {"tool absent", shipped, false, 64,
       err("「Nope」という端末はありません。device-lease list で端末名を確認してください"), 0,
       "その他\n"
       "  ○ Pixel_Work（Android）   「wt-a」（いま作業中）\n"
       "  × Dev iPhone 1（端末なし）   「wt-a」（いま作業中）\n"},
      {"tool fails", withFakes, true, 1, err("シミュレータの一覧を取れませんでした"), 1,
       "その他\n"
       "  ○ Pixel_Work（Android）   「wt-a」（いま作業中）\n"
       "  × Dev iPhone 1（端末の状態は未確認）   「wt-a」（いま作業中）\n"
       "⚠︎ シミュレータの一覧を取れませんでした\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.executable == shipped && exists("/usr/bin/xcrun"))
      continue;
    Lab lab;
    if (c.fails)
      lab.failSimulatorList();
    lab.setAvds({"Pixel_Work"});
    std::string a = lab.addWorktree("wt-a");
    lab.writeLease("ios:Dev iPhone 1", a);
    EXPECT_RESULT(lab.lease({"claim", "Pixel_Work"}, a, c.executable), 0,
                  "予約した: Pixel_Work（「wt-a」）\n", "");
    EXPECT_EQ(lab.leases()["android:Pixel_Work"]["owner"], a);
    EXPECT_RESULT(lab.lease({"claim", "Nope"}, a, c.executable), c.unknownStatus, "", c.unknownErr);
    EXPECT_RESULT(lab.lease({"list"}, lab.home(), c.executable), c.listStatus, c.listOut, "");
  }
}

// The executable under its own name: only the lease subcommands run the
// command, help and --help are dropped, -h is passed on.
TEST(LeaseCommandE2E, EntryPointDispatch) {
  Lab lab;
  std::string worktree = lab.addWorktree("wt");
  EXPECT_RESULT(lab.run(shipped, {"-h"}, worktree), 0, usageOut, "");
  EXPECT_RESULT(lab.run(shipped, {"help", "claim"}, worktree), 0, usageOut, "");
  EXPECT_RESULT(lab.run(shipped, {"--help", "list", "extra"}, worktree), 0, usageOut, "");
  EXPECT_RESULT(lab.run(shipped, {"list", "extra"}, worktree), 64, usageOut, "");
  EXPECT_RESULT(lab.run(shipped, {"release", "X"}, worktree), 0, "", "");
  // Not a lease subcommand under the program's own name.
  EXPECT_RESULT(lab.run(shipped, {"--configure-install", "a", "b"}, worktree), 64, "", "");
  // Under the link name every first argument belongs to the command.
  EXPECT_RESULT(lab.lease({"--print"}, worktree, shipped), 64, usageOut, "");

  auto menu = lab.run(shipped, {"--print-menu"}, worktree);
  EXPECT_EQ(menu.status, 0);
  EXPECT_EQ(menu.out.rfind("共用端末を選ぶ…\n", 0), 0u) << menu.out;
  EXPECT_EQ(menu.err, "");
  for (const auto &args : std::vector<std::vector<std::string>>{{}, {"--unknown"}, {"--print-menu", "x"}}) {
    auto app = lab.run(shipped, args, worktree);
    EXPECT_EQ(app.status, 1);
    EXPECT_EQ(std::count(app.err.begin(), app.err.end(), '\n'), 1) << app.err;
  }

  // "--print" prints the device list; "--print-menu" beside it is no menu,
  // and "--prepare-installed-cli" beside it is no installation.
  // Without the simulator tool there is nothing to warn about; a failing one
  // is reported in the list.
  lab.setAvds({"Pixel_Print"});
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"--print"}, {"--print-menu", "--print"}, {"--prepare-installed-cli", "--print"}}) {
    auto printed = lab.run(shipped, args, worktree);
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out.rfind("その他\n  ○ Pixel_Print（Android）   空き\n", 0), 0u) << printed.out;
    EXPECT_EQ(printed.out.find("⚠︎"), std::string::npos) << printed.out;
    EXPECT_EQ(printed.err, "");
  }
  EXPECT_FALSE(exists(lab.state() + "/device-lease")) << "no command link was installed";
  lab.failSimulatorList();
  auto failing = lab.run(withFakes, {"--print"}, worktree);
  EXPECT_EQ(failing.status, 0);
  EXPECT_NE(failing.out.find("⚠︎ シミュレータの一覧を取れませんでした\n"),
            std::string::npos)
      << failing.out;
}

TEST(LeaseCommandE2E, ClaimCheckReleaseBetweenTwoWorktrees) {
  Lab lab;
  lab.setSimulators(devIPhones(3));
  std::string a = lab.addWorktree("repo/.claude/worktrees/agent-a");
  std::string b = lab.addWorktree("wt-b");
  const std::string labelA = "Claude「agent-a」（" + a + "）";

  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 2"}, a), 0, "予約した: Dev iPhone 2（Claude「agent-a」）\n",
                "");
  // Claiming again from a subfolder is the same owner: no change.
  std::filesystem::create_directories(a + "/src/deep");
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 2"}, a + "/src/deep"), 0,
                "予約した: Dev iPhone 2（Claude「agent-a」）\n", "");
  EXPECT_RESULT(lab.lease({"check", "Dev iPhone 2"}, a), 0, "", "");

  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 2"}, b), 75, "", err("別の作業が予約しています: " + labelA));
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 2", "--force"}, b), 75, "",
                err("別の作業が予約しています: " + labelA));
  EXPECT_RESULT(lab.lease({"check", "Dev iPhone 2"}, b), 75, "",
                err("この作業の予約ではありません: " + labelA));
  EXPECT_RESULT(lab.lease({"release", "Dev iPhone 2"}, b), 75, "",
                err("この作業の予約ではありません: " + labelA));

  // claim-next skips the device leased to a, and gives b the same one again.
  EXPECT_RESULT(lab.lease({"claim-next"}, b), 0, "Dev iPhone 1\n", "");
  EXPECT_RESULT(lab.lease({"claim-next", "ios"}, b), 0, "Dev iPhone 1\n", "");
  EXPECT_RESULT(lab.lease({"claim-next"}, a), 0, "Dev iPhone 2\n", "");

  auto listed = lab.lease({"list"}, lab.home());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "全プロジェクト共通\n"
                        "  ○ Dev iPhone 1   「wt-b」（いま作業中）\n"
                        "  ○ Dev iPhone 2   Claude「agent-a」（いま作業中）\n"
                        "  ○ Dev iPhone 3   空き\n")
      << listed.out;

  EXPECT_RESULT(lab.lease({"release", "Dev iPhone 2"}, a), 0, "予約を外した: Dev iPhone 2\n", "");
  EXPECT_RESULT(lab.lease({"release", "Dev iPhone 2"}, a), 0, "", "");
  EXPECT_RESULT(lab.lease({"check", "Dev iPhone 2"}, a), 75, "", err("この端末は予約されていません"));
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 2"}, b), 0, "予約した: Dev iPhone 2（「wt-b」）\n", "");

  auto leases = lab.leases();
  EXPECT_EQ(leases.size(), 2u);
  EXPECT_EQ(leases["ios:Dev iPhone 1"]["owner"], b);
  EXPECT_EQ(leases["ios:Dev iPhone 2"]["owner"], b);
}

// The owner is the worktree root with links resolved, however it was reached.
TEST(LeaseCommandE2E, WorktreeReachedThroughALinkIsTheSameOwner) {
  Lab lab;
  lab.setSimulators(devIPhones(1));
  std::string a = lab.addWorktree("wt-a");
  std::filesystem::create_directory_symlink(a, lab.path("link-to-a"));
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 1"}, lab.path("link-to-a")), 0,
                "予約した: Dev iPhone 1（「wt-a」）\n", "");
  EXPECT_EQ(lab.leases()["ios:Dev iPhone 1"]["owner"], a);
  EXPECT_RESULT(lab.lease({"release", "Dev iPhone 1"}, a), 0, "予約を外した: Dev iPhone 1\n", "");
}

// A folder name may end in a space: the owner is the folder itself, not a
// shortened path that names nothing (a lease whose folder is missing is
// dropped by the next pass and the device handed to someone else).
TEST(LeaseCommandE2E, WorktreeNameEndingInWhiteSpaceKeepsItsLease) {
  Lab lab;
  lab.setSimulators(devIPhones(1));
  std::string a = lab.addWorktree("wt-a ", "wt-a");
  std::string b = lab.addWorktree("wt-b");
  EXPECT_RESULT(lab.lease({"claim-next"}, a), 0, "Dev iPhone 1\n", "");
  EXPECT_EQ(lab.leases()["ios:Dev iPhone 1"]["owner"], a);
  EXPECT_RESULT(lab.lease({"check", "Dev iPhone 1"}, a), 0, "", "");
  EXPECT_RESULT(lab.lease({"claim-next"}, b), 75, "", err("指定した種類に空いている共用端末がありません"));
}

// leases.json holds UTF-8 text: a worktree path with other bytes cannot be
// stored as itself, and a stand-in path would name no folder, so the next pass
// would free the device for a second owner. Refused before anything is
// written; only the owner's path matters, not the folder the command runs in.
TEST(LeaseCommandE2E, WorktreePathThatIsNotUtf8IsRefused) {
  Lab lab;
  lab.setSimulators(devIPhones(1));
  std::string odd = lab.addWorktree("wt-\xff", "wt-odd");
  std::string b = lab.addWorktree("wt-b");
  const std::string refusal = err("worktree のパスが UTF-8 ではないため予約に使えません。"
                                  "フォルダ名を変えてから実行してください: " +
                                  lab.path("wt-\uFFFD"));
  for (const std::vector<std::string> &args : {std::vector<std::string>{"claim-next"},
                                               {"claim", "Dev iPhone 1"},
                                               {"check", "Dev iPhone 1"},
                                               {"release", "Dev iPhone 1"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_RESULT(lab.lease(args, odd), 64, "", refusal);
  }
  EXPECT_FALSE(exists(lab.state()));

  std::filesystem::create_directory(b + "/sub-\xff");
  EXPECT_RESULT(lab.lease({"claim-next"}, b + "/sub-\xff"), 0, "Dev iPhone 1\n", "");
  EXPECT_RESULT(lab.lease({"claim-next"}, b), 0, "Dev iPhone 1\n", "");
  EXPECT_EQ(lab.leases()["ios:Dev iPhone 1"]["owner"], b);
}

TEST(LeaseCommandE2E, RunningDeviceNeedsForce) {
  Lab lab;
  lab.setSimulators({{"Dev iPhone 1", "Booted"}, {"Dev iPhone 2", "Booting"}, {"Dev iPhone 3"}});
  std::string a = lab.addWorktree("wt-a");
  const std::string booted =
      err("起動中で、予約がありません。ユーザーや別の作業が使っているかもしれないので、"
          "ユーザーに確かめてから --force で予約してください");
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 1"}, a), 75, "", booted);
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 2"}, a), 75, "", booted);
  EXPECT_FALSE(exists(lab.state() + "/leases.json"));
  // claim-next never offers a running device without a lease.
  EXPECT_RESULT(lab.lease({"claim-next"}, a), 0, "Dev iPhone 3\n", "");
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 1", "--force"}, a), 0, "予約した: Dev iPhone 1（「wt-a」）\n",
                "");
  // Once leased, the owner claims it again without --force, and claim-next
  // prefers the owner's first lease in pool order.
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 1"}, a), 0, "予約した: Dev iPhone 1（「wt-a」）\n", "");
  EXPECT_RESULT(lab.lease({"claim-next"}, a), 0, "Dev iPhone 1\n", "");
}

TEST(LeaseCommandE2E, LegacyDevIPhoneName) {
  Lab lab;
  lab.setSimulators({{"Dev iPhone 1"}});
  std::string a = lab.addWorktree("wt-a");
  std::string b = lab.addWorktree("wt-b");
  // Only "Dev iPhone 1" exists: the old name means it.
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone"}, a), 0, "予約した: Dev iPhone 1（「wt-a」）\n", "");
  EXPECT_EQ(lab.leases().contains("ios:Dev iPhone 1"), true);
  EXPECT_RESULT(lab.lease({"check", "Dev iPhone"}, a), 0, "", "");
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone"}, b), 75, "",
                err("別の作業が予約しています: 「wt-a」（" + a + "）"));
  EXPECT_RESULT(lab.lease({"release", "Dev iPhone"}, a), 0, "予約を外した: Dev iPhone\n", "");
  EXPECT_EQ(lab.leases().size(), 0u);

  // Only "Dev iPhone" exists: an old lease under "Dev iPhone 1" follows it.
  Lab other;
  other.setSimulators({{"Dev iPhone"}});
  std::string c = other.addWorktree("wt-c");
  PrivateState::prepareDirectory(other.state());
  PrivateState::write(Json::write(nlohmann::json{{"ios:Dev iPhone 1", {{"owner", c}, {"since", 1.5e9}}}},
                                  Json::Style::pretty),
                      other.state() + "/leases.json");
  EXPECT_RESULT(other.lease({"claim", "Dev iPhone"}, c), 0, "予約した: Dev iPhone（「wt-c」）\n", "");
  auto moved = other.leases();
  EXPECT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved["ios:Dev iPhone"]["owner"], c);
  EXPECT_EQ(moved["ios:Dev iPhone"]["since"], 1.5e9);
}

TEST(LeaseCommandE2E, NamesThatAreNoSingleDevice) {
  Lab lab;
  lab.setSimulators({{"Twin"},
                     {"Twin", "Shutdown", "com.apple.CoreSimulator.SimDeviceType.iPhone-15",
                      "com.apple.CoreSimulator.SimRuntime.iOS-17-5"},
                     {"Shared Name"},
                     {"Ombra UI 3"},
                     {"Loose", "Shutdown", "com.apple.CoreSimulator.SimDeviceType.Apple-Watch",
                      "com.apple.CoreSimulator.SimRuntime.watchOS-11-0"}});
  lab.setAvds({"Shared Name", "Pixel_9", "My_Tablet"});
  std::string a = lab.addWorktree("wt-a");
  const std::string twice = err("同じ名前の端末が複数あります。端末に異なる名前を付けてから予約してください");
  EXPECT_RESULT(lab.lease({"claim", "Twin"}, a), 64, "", twice);
  EXPECT_RESULT(lab.lease({"claim", "Shared Name"}, a), 64, "", twice);
  EXPECT_RESULT(lab.lease({"claim", "Nope"}, a), 64, "",
                err("「Nope」という端末はありません。device-lease list で端末名を確認してください"));
  EXPECT_RESULT(lab.lease({"claim", "twin"}, a), 64, "",
                err("「twin」という端末はありません。device-lease list で端末名を確認してください"));

  // Without the sibling project slot names are ordinary devices.
  EXPECT_RESULT(lab.lease({"claim", "Ombra UI 3"}, a), 0, "予約した: Ombra UI 3（「wt-a」）\n", "");
  EXPECT_RESULT(lab.lease({"release", "Ombra UI 3"}, a), 0, "予約を外した: Ombra UI 3\n", "");
  lab.extraEnv["OMBRA_GIT_COMMON_DIR"] = lab.path("ombra");
  EXPECT_RESULT(lab.lease({"claim", "Ombra UI 3"}, a), 64, "", err("Ombra 側で予約する端末です"));
  EXPECT_RESULT(lab.lease({"claim", "Pixel_9"}, a), 64, "", err("Ombra 側で予約する端末です"));
  // A pool of slot names only has nothing to offer while the sibling exists.
  PrivateState::prepareDirectory(lab.state());
  PrivateState::write(R"({"sharedPools": {"android": ["Pixel_9"], "ios": ["Ombra UI 3"]}})",
                      lab.state() + "/config.json");
  for (const char *pool : {"android", "ios"})
    EXPECT_RESULT(lab.lease({"claim-next", pool}, a), 75, "",
                  err("指定した種類に空いている共用端末がありません"));

  // By name any found device can be claimed, in a pool or not.
  EXPECT_RESULT(lab.lease({"claim", "Loose"}, a), 0, "予約した: Loose（「wt-a」）\n", "");
  EXPECT_RESULT(lab.lease({"claim", "My_Tablet"}, a), 0, "予約した: My_Tablet（「wt-a」）\n", "");
  auto leases = lab.leases();
  EXPECT_TRUE(leases.contains("ios:Loose"));
  EXPECT_TRUE(leases.contains("android:My_Tablet"));
}

TEST(LeaseCommandE2E, ClaimNextFollowsConfiguredPools) {
  Lab lab;
  lab.setSimulators({{"Dev iPad", "Shutdown", "com.apple.CoreSimulator.SimDeviceType.iPad-Air"},
                     {"Team iPad", "Shutdown", "com.apple.CoreSimulator.SimDeviceType.iPad-Pro"},
                     {"Dev iPhone 1"}});
  lab.setAvds({"Dev_Pixel", "Dev_Pixel_2"});
  std::string a = lab.addWorktree("wt-a");
  std::string b = lab.addWorktree("wt-b");
  std::string c = lab.addWorktree("wt-c");

  EXPECT_RESULT(lab.lease({"claim-next", "android"}, a), 0, "Dev_Pixel\n", "");
  EXPECT_RESULT(lab.lease({"claim-next", "android"}, b), 0, "Dev_Pixel_2\n", "");
  EXPECT_RESULT(lab.lease({"claim-next", "android"}, c), 75, "",
                err("指定した種類に空いている共用端末がありません"));
  EXPECT_RESULT(lab.lease({"claim-next", "ipad"}, a), 0, "Dev iPad\n", "");
  EXPECT_RESULT(lab.lease({"claim-next", "duo"}, a), 75, "",
                err("指定した種類に空いている共用端末がありません"));

  // A configured pool replaces the built-in names; an empty pool has nothing,
  // and the simulator tool is not even asked then.
  PrivateState::prepareDirectory(lab.state());
  PrivateState::write(R"({"sharedPools": {"ipad": ["Team iPad", "Dev iPad"], "ios": []}})",
                      lab.state() + "/config.json");
  EXPECT_RESULT(lab.lease({"claim-next", "ipad"}, b), 0, "Team iPad\n", "");
  auto log = readFile(lab.fakeXcrun() + "/xcrun.log");
  EXPECT_RESULT(lab.lease({"claim-next"}, b), 75, "", err("指定した種類に空いている共用端末がありません"));
  PrivateState::write(R"({"sharedPools": {"ios": ["Dev iPhone 1", "Dev iPhone 1"]}})",
                      lab.state() + "/config.json");
  EXPECT_RESULT(lab.lease({"claim-next"}, b), 1, "",
                err("設定または予約を読み書きできませんでした: "
                    "共用端末の設定を読めません。config.json の sharedPools を確認してください。"));
  EXPECT_EQ(readFile(lab.fakeXcrun() + "/xcrun.log"), log);
}

// The pool spells the name composed, the simulator tool decomposed: it is one
// device. claim-next offers it, the lease carries the device's spelling, and
// every other spelling reaches the same lease.
TEST(LeaseCommandE2E, OneDeviceWhateverTheSpellingOfItsName) {
  const std::string composed = "Caf\u00e9 Phone", decomposed = "Cafe\u0301 Phone";
  Lab lab;
  lab.setSimulators({{decomposed}});
  std::string a = lab.addWorktree("wt-a");
  std::string b = lab.addWorktree("wt-b");
  PrivateState::prepareDirectory(lab.state());
  PrivateState::write(R"({"sharedPools": {"ios": [")" + composed + R"("]}})", lab.state() + "/config.json");

  EXPECT_RESULT(lab.lease({"claim-next"}, a), 0, decomposed + "\n", "");
  EXPECT_RESULT(lab.lease({"claim-next"}, b), 75, "", err("指定した種類に空いている共用端末がありません"));
  EXPECT_RESULT(lab.lease({"claim", composed, "--force"}, b), 75, "",
                err("別の作業が予約しています: 「wt-a」（" + a + "）"));
  EXPECT_RESULT(lab.lease({"check", composed}, a), 0, "", "");
  EXPECT_RESULT(lab.lease({"list"}, lab.home()), 0,
                "全プロジェクト共通\n  ○ " + decomposed + "   「wt-a」（いま作業中）\n", "");
  auto leases = lab.leases();
  EXPECT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases["ios:" + decomposed]["owner"], a);
  EXPECT_RESULT(lab.lease({"release", composed}, a), 0, "予約を外した: " + composed + "\n", "");
  EXPECT_EQ(lab.leases().size(), 0u);
  EXPECT_RESULT(lab.lease({"claim", composed}, b), 0, "予約した: " + decomposed + "（「wt-b」）\n", "");
}

// Broken state files stop every lease change with status 1 and the reason.
TEST(LeaseCommandE2E, UnreadableStateFiles) {
  Lab lab;
  lab.setSimulators(devIPhones(1));
  std::string a = lab.addWorktree("wt-a");
  PrivateState::prepareDirectory(lab.state());

  PrivateState::write("{\"ios:Dev iPhone 1\": {}}", lab.state() + "/leases.json");
  const std::string unreadable =
      err("設定または予約を読み書きできませんでした: 予約のファイルを読めません: " + lab.state() +
          "/leases.json");
  EXPECT_RESULT(lab.lease({"check", "Dev iPhone 1"}, a), 1, "", unreadable);
  EXPECT_RESULT(lab.lease({"claim", "Dev iPhone 1"}, a), 1, "", unreadable);
  EXPECT_RESULT(lab.lease({"claim-next"}, a), 1, "", unreadable);
  auto listed = lab.lease({"list"}, a);
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(
      listed.out.find(
          "⚠︎ 共通の予約を読めませんでした（予約のファイルを読めません: "),
      std::string::npos)
      << listed.out;
  EXPECT_EQ(readFile(lab.state() + "/leases.json"), "{\"ios:Dev iPhone 1\": {}}");

  std::filesystem::remove(lab.state() + "/leases.json");
  PrivateState::write("{not json", lab.state() + "/config.json");
  auto claimed = lab.lease({"claim", "Dev iPhone 1"}, a);
  EXPECT_EQ(claimed.status, 1);
  EXPECT_EQ(claimed.out, "");
  EXPECT_EQ(claimed.err,
            err(std::string("設定または予約を読み書きできませんでした: ") + Json::ParseError().what()));
  EXPECT_FALSE(exists(lab.state() + "/leases.json"));
  // check and release never read the configuration.
  EXPECT_RESULT(lab.lease({"release", "Dev iPhone 1"}, a), 0, "", "");
}

TEST(LeaseCommandE2E, LockHeldElsewhereGivesStatusOneNotAHang) {
  Lab lab;
  std::string a = lab.addWorktree("wt-a");
  PrivateState::prepareDirectory(lab.state());
  ProcessResult result;
  auto started = std::chrono::steady_clock::now();
  withFileLockVoid(lab.state() + "/lock", 1, true, [&] { result = lab.lease({"check", "Dev iPhone 1"}, a); });
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_RESULT(
      result, 1, "",
      err("設定または予約を読み書きできませんでした: 予約のロックが取れません（ほかの処理が使用中）"));
  // It waits out its time-out for the lock; a hang ends at the run's own
  // time-out, with status -1.
  EXPECT_GE(waited, std::chrono::seconds(9));
}

// Eight agents ask at once for five free devices: five get one each, no device
// twice, and the other three are told nothing is free.
TEST(LeaseCommandE2E, ConcurrentClaimNextNeverSharesADevice) {
  Lab lab;
  lab.setSimulators(devIPhones(5));
  std::vector<std::string> worktrees;
  for (int i = 0; i < 8; ++i)
    worktrees.push_back(lab.addWorktree("agents/agent-" + std::to_string(i)));
  lab.lease({"help"}, lab.home()); // make the link before the race

  std::vector<ProcessResult> results(worktrees.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < worktrees.size(); ++i)
    threads.emplace_back([&, i] { results[i] = lab.lease({"claim-next", "ios"}, worktrees[i]); });
  for (auto &thread : threads)
    thread.join();

  std::set<std::string> names;
  int refusals = 0;
  for (const auto &result : results) {
    if (result.status == 0) {
      EXPECT_EQ(result.err, "");
      names.insert(result.out);
    } else {
      EXPECT_RESULT(result, 75, "", err("指定した種類に空いている共用端末がありません"));
      ++refusals;
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"Dev iPhone 1\n", "Dev iPhone 2\n", "Dev iPhone 3\n",
                                          "Dev iPhone 4\n", "Dev iPhone 5\n"}));
  EXPECT_EQ(refusals, 3);

  auto leases = lab.leases();
  std::set<std::string> owners;
  for (const auto &[key, lease] : leases.items())
    owners.insert(lease["owner"].get<std::string>());
  EXPECT_EQ(leases.size(), 5u);
  EXPECT_EQ(owners.size(), 5u);
  for (std::size_t i = 0; i < worktrees.size(); ++i) {
    if (results[i].status == 0) {
      EXPECT_EQ(leases["ios:" + results[i].out.substr(0, results[i].out.size() - 1)]["owner"], worktrees[i]);
    }
  }
}
