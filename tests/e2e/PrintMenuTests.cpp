// "--print-menu" end to end: the built executable with fake developer tools
// and prepared state prints the menu the application would show, byte for
// byte, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Json.hpp"
#include "core/PrivateState.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// Two builds of the program: withFakes is the default for printMenu, and shipped runs only when no
// real xcrun exists, so both builds see no simulator tool.
const std::string shipped = KORVEL_EXECUTABLE;
const std::string withFakes = KORVEL_FAKE_TOOLS_EXECUTABLE;

// One row for setSimulators; booted defaults to false, so a bare name such as {"Dev iPad"} is a
// shut-down device.
struct Sim {
  std::string name;
  bool booted = false;
};

// A private home and state directory, a fake simulator tool's answers,
// worktrees of one repository dated at a fixed moment, and the sibling
// project's lease folders.
class MenuLab {
public:
  // Creates the home and the fake-xcrun answer folder under the future DEVELOPER_DIR, then a
  // repository with one commit on main, which "worktree add" needs as a starting point for new
  // branches.
  MenuLab() {
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "xcode/fake-xcrun");
    git({"init", "-q", "-b", "main", repo()});
    writeFile(repo() + "/README", "test\n");
    git({"-C", repo(), "add", "README"});
    git({"-C", repo(), "commit", "-q", "-m", "start"});
  }

  std::string repo() const { return root_ / "repo"; }
  std::string state() const { return root_ / "state"; }
  // Used as OMBRA_GIT_COMMON_DIR only after slotLeases has set useOmbra.
  std::string ombra() const { return root_ / "ombra-git"; }

  // A worktree whose last activity is 2026-03-05 05:07 UTC (14:07 in Tokyo).
  std::string addWorktree(const std::string &relative) {
    // The new branch is named after the last path component, so "repo/.claude/worktrees/fix-login"
    // gives branch fix-login, in a worktree that sits inside the repository itself.
    std::string where = root_ / relative;
    git({"-C", repo(), "worktree", "add", "-q", "-b", std::filesystem::path(relative).filename().string(),
         where});
    // A linked worktree's .git is a file "gitdir: <path>\n"; substr(8, …) drops the 8-character
    // "gitdir: " prefix and stops before the newline.
    auto gitFile = readFile(where + "/.git");
    std::string gitDir = gitFile.substr(8, gitFile.find('\n') - 8);
    // The fixed instant goes onto the index and HEAD of the worktree's git directory; under TZ
    // Asia/Tokyo the menu prints it as "Git の最終更新  3月5日 14:07".
    const auto at = std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1772687220)));
    for (const char *name : {"/index", "/HEAD"})
      std::filesystem::last_write_time(gitDir + name, at);
    return where;
  }

  // Writes the answer the fake tool gives for the device listing, with every device available
  // under one iOS runtime key; a name containing "iPad" gets the iPad device type, and any other
  // name gets the iPhone one.
  void setSimulators(const std::vector<Sim> &sims) {
    nlohmann::json list = nlohmann::json::array();
    int n = 0;
    for (const auto &sim : sims) {
      // 40 bytes hold the 36-character UDID and its terminator; ++n numbers devices from 1 in list
      // order, so the second ends in 000000000002.
      char udid[40];
      std::snprintf(udid, sizeof udid, "00000000-0000-4000-8000-%012d", ++n);
      list.push_back(
          {{"name", sim.name},
           {"udid", udid},
           {"state", sim.booted ? "Booted" : "Shutdown"},
           {"isAvailable", true},
           {"deviceTypeIdentifier", sim.name.find("iPad") != std::string::npos
                                        ? "com.apple.CoreSimulator.SimDeviceType.iPad-Air-11-inch-M2"
                                        : "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}});
    }
    nlohmann::json devices = {{"com.apple.CoreSimulator.SimRuntime.iOS-18-2", list}};
    writeFile(root_ / "xcode/fake-xcrun/simctl-list-devices.out",
              nlohmann::json{{"devices", devices}}.dump(2));
  }
  // A status of 1 next to the answers; with it the menu shows the list-failure warning checked in
  // UnavailableSimulatorList.
  void failSimulatorList() { writeFile(root_ / "xcode/fake-xcrun/simctl-list-devices.status", "1"); }

  void writeState(const std::string &name, const std::string &bytes) {
    // Prepared before every write, so state files can be written in any order.
    PrivateState::prepareDirectory(state());
    PrivateState::write(bytes, state() + "/" + name);
  }
  // Leases build up in leases_, and each call rewrites leases.json with every key so far; calling
  // again with the same key replaces its owner.
  void lease(const std::string &key, const std::string &owner) {
    leases_[key] = {{"owner", owner}, {"since", 1.5e9}};
    writeState("leases.json", Json::write(leases_, Json::Style::pretty));
  }
  // Replaces config.json with only sharedPools; each pool's array keeps its order, which decides
  // the order of the free devices.
  void pools(const nlohmann::json &pools) {
    writeState("config.json", Json::write(nlohmann::json{{"sharedPools", pools}}, Json::Style::pretty));
  }
  // The sibling project's iOS slot leases: slot number -> owner.
  void slotLeases(const nlohmann::json &owners) {
    std::filesystem::create_directories(ombra() + "/ombra-ios-leases");
    writeFile(ombra() + "/ombra-ios-leases/owners.json", owners.dump());
    // From here on, printMenu points the program at ombra().
    useOmbra = true;
  }

  // The environment is replaced, not extended: a minimal PATH, DEVELOPER_DIR at the fake answers,
  // and a fixed TZ so times print the same on every machine; extraEnv is applied last and can
  // override any of these.
  ProcessResult printMenu(const std::string &executable = withFakes,
                          const std::map<std::string, std::string> &extraEnv = {}) const {
    std::map<std::string, std::string> env = {{"HOME", root_ / "home"},
                                              {"KORVEL_SUPPORT_DIR", state()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"DEVELOPER_DIR", root_ / "xcode"},
                                              {"TZ", "Asia/Tokyo"}};
    if (useOmbra)
      env["OMBRA_GIT_COMMON_DIR"] = ombra();
    for (const auto &[name, value] : extraEnv)
      env[name] = value;
    ProcessOptions options;
    options.env = env;
    options.cwd = root_.path();
    return runProcess({executable, "--print-menu"}, options);
  }

  bool useOmbra = false;

private:
  // git runs with a fixed identity and fixed dates and ignores system configuration, so the
  // repository is the same on every machine.
  void git(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/git"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = std::map<std::string, std::string>{{"HOME", root_ / "home"},
                                                     {"PATH", "/usr/bin:/bin"},
                                                     {"GIT_CONFIG_NOSYSTEM", "1"},
                                                     {"GIT_AUTHOR_NAME", "Korvel Test"},
                                                     {"GIT_AUTHOR_EMAIL", "test@example.invalid"},
                                                     {"GIT_COMMITTER_NAME", "Korvel Test"},
                                                     {"GIT_COMMITTER_EMAIL", "test@example.invalid"},
                                                     {"GIT_AUTHOR_DATE", "2020-01-01T00:00:00Z"},
                                                     {"GIT_COMMITTER_DATE", "2020-01-01T00:00:00Z"}};
    auto result = runProcess(argv, options);
    // Being an assertion inside a void helper, a failure ends only this call and reports git's
    // stderr.
    ASSERT_EQ(result.status, 0) << result.err;
  }

  TempDir root_;
  // Starts as an empty object, so the first lease call writes a file holding exactly one key.
  nlohmann::json leases_ = nlohmann::json::object();
};

// The whole of stdout must match, plus the single newline that ends the last line, with exit
// status 0 and nothing on stderr.
void expectMenu(const ProcessResult &result, const std::string &lines) {
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, lines + "\n");
  EXPECT_EQ(result.err, "");
}

// From the storage item down, without and with a pool configuration.
const std::string footer = "容量の内訳…\n最近の予約履歴…\n\nログイン時に開く\n終了";
const std::string footerWithSettings =
    "容量の内訳…\n最近の予約履歴…\n\n共用端末の設定…\nログイン時に開く\n終了";

} // namespace

// Nothing configured, nothing found: the shipped program (no simulator tool
// here) and the fake one with an empty list print the same lines.
TEST(PrintMenu, EmptyMachine) {
  MenuLab lab;
  // An empty list, not a missing one: the fake tool answers, but it reports no devices.
  lab.setSimulators({});
  const std::string empty =
      "共用端末を選ぶ…\n\n起動・予約中の端末なし\n\n容量の内訳…\n最近の予約履歴…\n\nログイン時に開く\n終了";
  expectMenu(lab.printMenu(), empty);
  // Skipped on machines with a real xcrun, where the shipped build would list real simulators.
  if (!exists("/usr/bin/xcrun"))
    expectMenu(lab.printMenu(shipped), empty);

  // No display is needed and the desktop toolkit is never loaded: the
  // dynamic loader's own log names every library the process opened.
  TempDir log;
  // LD_DEBUG=files makes the dynamic loader log every library it opens to files under the given
  // prefix, one per process, so the whole folder is read.
  expectMenu(lab.printMenu(withFakes, {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", log / "ld"}}), empty);
  std::string opened;
  for (const auto &name : listDir(log.path()))
    opened += readFile(log / name);
  // Without this check an empty log would make the two absence checks below pass without proving
  // anything.
  EXPECT_NE(opened.find("libstdc++"), std::string::npos) << "the loader wrote no log";
  EXPECT_EQ(opened.find("korvel-qt"), std::string::npos);
  EXPECT_EQ(opened.find("libQt6"), std::string::npos);
}

TEST(PrintMenu, UnavailableSimulatorList) {
  MenuLab lab;
  // A failed listing switches the header to the "確認できた端末" line with zero counts plus a warning,
  // not the empty-machine text.
  lab.failSimulatorList();
  expectMenu(lab.printMenu(),
             "共用端末を選ぶ…\n\n確認できた端末 · 起動 0 台 · 予約 0 台\n⚠︎ "
             "シミュレータの一覧を取れませんでした\n\n" +
                 footer);
}

// Booted and leased slots and devices in their order, pools with counts in
// the configured order, the sibling's free slots and project groups under
// "その他の端末", and the strays.
TEST(PrintMenu, MixedDevices) {
  MenuLab lab;
  const std::string agent = lab.addWorktree("repo/.claude/worktrees/fix-login");
  const std::string other = lab.addWorktree("wt/feature-x");
  // Ombra UI 1 and Dev iPhone 1 are booted, which gives "起動 2 台"; the two leases below give "予約 2
  // 台".
  lab.setSimulators({{"Ombra UI 1", true},
                     {"Ombra UI 2"},
                     {"Ombra UI 3"},
                     {"Dev iPhone 1", true},
                     {"Dev iPhone 2"},
                     {"Dev iPhone 3"},
                     {"Dev iPhone 4"},
                     {"Dev iPad"},
                     {"Korvel UI 2"},
                     {"Odd"}});
  // Slot 2 leased to the feature-x worktree shows as the owner of Ombra UI 2, which then offers no
  // start action.
  lab.slotLeases({{"2", other}});
  // The owner is the worktree inside the repository's .claude folder, so the menu shows a prefixed
  // owner before fix-login.
  lab.lease("ios:Dev iPhone 2", agent);
  // In the ios pool, Dev iPhone 2 is leased and moves up to the top rows, leaving 4 and then 3,
  // hence "iPhone  2 台"; the stop item counts the two booted, unleased devices.
  lab.pools({{"ios", {"Dev iPhone 4", "Dev iPhone 2", "Dev iPhone 3"}}, {"ipad", {"Dev iPad"}}});
  expectMenu(lab.printMenu(), "起動 2 台 · 予約 2 台\n"
                              "Ombra UI 1  起動中 · 予約なし\n"
                              "  Ombra UI 1\n"
                              "  起動中 · 予約なし\n"
                              "  \n"
                              "  停止する…\n"
                              "Dev iPhone 1  起動中 · 予約なし\n"
                              "  Dev iPhone 1\n"
                              "  起動中 · 予約なし\n"
                              "  \n"
                              "  停止する…\n"
                              "Ombra UI 2  停止中 · feature-x\n"
                              "  Ombra UI 2\n"
                              "  停止中 · 予約中\n"
                              "  予約者  「feature-x」\n"
                              "  Git の最終更新  3月5日 14:07\n"
                              "  \n"
                              "  予約を外す…\n"
                              "  \n"
                              "  作業フォルダを Finder で開く\n"
                              "Dev iPhone 2  停止中 · Claude / fix-login\n"
                              "  Dev iPhone 2\n"
                              "  停止中 · 予約中\n"
                              "  予約者  Claude「fix-login」\n"
                              "  Git の最終更新  3月5日 14:07\n"
                              "  \n"
                              "  起動する…\n"
                              "  予約を外す…\n"
                              "  \n"
                              "  作業フォルダを Finder で開く\n"
                              "\n"
                              "空き端末\n"
                              "iPhone  2 台\n"
                              "  Dev iPhone 4\n"
                              "    Dev iPhone 4\n"
                              "    停止中 · 予約なし\n"
                              "    \n"
                              "    起動する\n"
                              "  Dev iPhone 3\n"
                              "    Dev iPhone 3\n"
                              "    停止中 · 予約なし\n"
                              "    \n"
                              "    起動する\n"
                              "iPad  1 台\n"
                              "  Dev iPad\n"
                              "    Dev iPad\n"
                              "    停止中 · 予約なし\n"
                              "    \n"
                              "    起動する\n"
                              "その他の端末\n"
                              "  Ombra  iPhone（Ombra UI）\n"
                              "    Ombra UI 3  停止中 · 予約なし\n"
                              "      Ombra UI 3\n"
                              "      停止中 · 予約なし\n"
                              "  Korvel\n"
                              "    Korvel UI 2\n"
                              "      Korvel UI 2\n"
                              "      停止中 · 予約なし\n"
                              "      \n"
                              "      起動する\n"
                              "  その他\n"
                              "    Odd\n"
                              "      Odd\n"
                              "      停止中 · 予約なし\n"
                              "      \n"
                              "      起動する\n"
                              "\n"
                              "予約なしの端末を停止…（2 台）\n" +
                                  footerWithSettings);
}

// An unreadable lease file: every device's lease is unknown, so the pool
// reads "予約状況不明", the section "停止中の端末", and no row is a stray.
// Without pool groups "その他の端末" gets a separator of its own.
TEST(PrintMenu, UnknownLeasesAndOtherDevicesWithoutPools) {
  MenuLab lab;
  lab.setSimulators({{"Dev iPhone 1"}, {"Dev iPhone 2", true}, {"Korvel UI 2"}});
  // Unparseable leases make every lease unknown, so nothing counts as unleased.
  lab.writeState("leases.json", "{not json");
  lab.pools({{"ios", {"Dev iPhone 1"}}});
  const auto unknown = lab.printMenu();
  EXPECT_NE(
      unknown.out.find("\n\n停止中の端末\niPhone  予約状況不明\n  Dev iPhone 1  停止中 · 予約不明\n    Dev "
                       "iPhone 1\n    停止中 · 予約不明\n"),
      std::string::npos)
      << unknown.out;
  // No device is known to be unleased, so the bulk-stop item is left out.
  EXPECT_EQ(unknown.out.find("予約なしの端末を停止"), std::string::npos) << unknown.out;
  // rfind(…, 0) == 0 checks the prefix; the one booted device counts, while the unknown leases
  // count as 0.
  EXPECT_EQ(unknown.out.rfind("確認できた端末 · 起動 1 台 · 予約 0 台\nDev iPhone 2  起動中 · 予約不明\n", 0),
            0u)
      << unknown.out;

  // Here the only pool device is booted, so there is no free-pool group and "その他の端末" begins after
  // its own blank line.
  MenuLab plain;
  plain.setSimulators({{"Korvel UI 2"}, {"Dev iPhone 1", true}});
  plain.pools({{"ios", {"Dev iPhone 1"}}});
  expectMenu(plain.printMenu(), "起動 1 台 · 予約 0 台\n"
                                "Dev iPhone 1  起動中 · 予約なし\n"
                                "  Dev iPhone 1\n"
                                "  起動中 · 予約なし\n"
                                "  \n"
                                "  停止する…\n"
                                "\n"
                                "その他の端末\n"
                                "  Korvel\n"
                                "    Korvel UI 2\n"
                                "      Korvel UI 2\n"
                                "      停止中 · 予約なし\n"
                                "      \n"
                                "      起動する\n"
                                "\n"
                                "予約なしの端末を停止…（1 台）\n" +
                                    footerWithSettings);
}
