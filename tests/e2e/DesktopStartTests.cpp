// Starting the menu-bar application through the built executable: the
// desktop module is loaded only for it, found in the build tree and after
// installation, and every failure to start says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/SingleInstance.hpp"
#include "support/TestSupport.hpp"

using namespace korvel;
using namespace korvel::test;

namespace {

// A private state, home and runtime folder, and an environment without any
// display unless a test adds one.
struct Session {
  StateFixture state;
  TempDir runtime;
  std::map<std::string, std::string> env;

  Session() {
    ::chmod(runtime.path().c_str(), 0700);
    for (const auto &[name, value] : currentEnvironment())
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" && name != "LD_DEBUG")
        env[name] = value;
    env["KORVEL_SUPPORT_DIR"] = state.stateDir();
    env["HOME"] = state.home();
    env["XDG_RUNTIME_DIR"] = runtime.path();
  }

  ProcessResult run(const std::string &executable, const std::vector<std::string> &args,
                    double timeoutSeconds = 60) {
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env = env;
    options.cwd = state.root();
    options.timeoutSeconds = timeoutSeconds;
    return runProcess(argv, options);
  }
};

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

int occurrences(const std::string &text, const std::string &part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// The dynamic loader's trace (LD_DEBUG=files) names every library it loads.
bool loadedQt(const std::string &trace) {
  return contains(trace, "libQt6") || contains(trace, "korvel-qt.so");
}

const std::string noDisplay = "korvel: no display to show the menu-bar application on (neither DISPLAY nor "
                              "WAYLAND_DISPLAY is set)\n";

} // namespace

TEST(DesktopStart, CommandPathsNeverLoadTheToolkit) {
  Session session;
  session.env["LD_DEBUG"] = "files";
  session.env["QT_QPA_PLATFORM"] = "offscreen"; // a display would not change the answer
  const std::string link = session.state.root() + "/device-lease";
  std::filesystem::create_symlink(KORVEL_EXECUTABLE, link);
  const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
      {link, {}},
      {link, {"list"}},
      {KORVEL_EXECUTABLE, {"list"}},
      {KORVEL_EXECUTABLE, {"--print"}},
      {KORVEL_EXECUTABLE, {"--print-menu"}},
      {KORVEL_EXECUTABLE, {"--configure-install", "/o", "", "/avd"}},
      {KORVEL_EXECUTABLE, {"--configure-install"}},
      {KORVEL_EXECUTABLE, {"--prepare-installed-cli"}},
      {KORVEL_EXECUTABLE, {"--register-source-cli"}},
  };
  for (const auto &[executable, args] : runs) {
    SCOPED_TRACE(executable + " " + (args.empty() ? "" : args[0]));
    const auto result = session.run(executable, args);
    EXPECT_TRUE(contains(result.err, "file=libc.so.6")) << "no loader trace";
    EXPECT_FALSE(loadedQt(result.err));
  }
}

TEST(DesktopStart, WithoutADisplaySaysSoAndFails) {
  Session session;
  session.env["LD_DEBUG"] = "files";
  const auto traced = session.run(KORVEL_EXECUTABLE, {});
  EXPECT_EQ(traced.status, 1);
  EXPECT_FALSE(loadedQt(traced.err));

  session.env.erase("LD_DEBUG");
  for (const auto &args : std::vector<std::vector<std::string>>{{}, {"--unknown"}}) {
    const auto result = session.run(KORVEL_EXECUTABLE, args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, noDisplay);
  }
  // An empty DISPLAY is no display either.
  session.env["DISPLAY"] = "";
  EXPECT_EQ(session.run(KORVEL_EXECUTABLE, {}).err, noDisplay);
}

TEST(DesktopStart, AnXDisplayThatDoesNotAnswerSaysSoAndFails) {
  Session session;
  // No X server listens on this display number; the toolkit alone would abort.
  session.env["DISPLAY"] = ":4711";
  const auto result = session.run(KORVEL_EXECUTABLE, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "korvel: cannot reach the X display :4711 to show the menu-bar application on\n");
}

TEST(DesktopStart, MissingModuleIsNamed) {
  Session session;
  session.env["QT_QPA_PLATFORM"] = "offscreen";
  const std::string folder = session.state.root() + "/bin";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(KORVEL_EXECUTABLE, folder + "/korvel");
  const auto result = session.run(folder + "/korvel", {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "korvel: the desktop module is missing: " + folder + "/korvel-qt.so (or " +
                            session.state.root() + "/lib/korvel/korvel-qt.so)\n");
}

TEST(DesktopStart, ASecondCopyLeavesAtOnce) {
  Session session;
  session.env["QT_QPA_PLATFORM"] = "offscreen";
  session.env["LD_DEBUG"] = "files";
  app::SingleInstance first(session.runtime.path());
  ASSERT_EQ(first.outcome(), app::SingleInstance::Outcome::acquired);
  const auto result = session.run(KORVEL_EXECUTABLE, {}, 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(contains(result.err, "korvel: the menu-bar application is already running\n"));
  EXPECT_FALSE(loadedQt(result.err));
}

// Installed with cmake --install, the executable finds the module in
// lib/korvel, loads the toolkit, and keeps running without a tray (killed
// here at the time-out).
TEST(DesktopStart, InstalledCopyRunsWithoutATray) {
  Session session;
  const std::string prefix = session.state.root() + "/prefix";
  const auto install = runProcess({KORVEL_CMAKE, "--install", KORVEL_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.err;
  ASSERT_TRUE(exists(prefix + "/lib/korvel/korvel-qt.so"));

  session.env["QT_QPA_PLATFORM"] = "offscreen";
  session.env["LD_DEBUG"] = "files";
  const auto result = session.run(prefix + "/bin/korvel", {}, 4);
  EXPECT_EQ(result.status, -1) << result.err; // still running
  EXPECT_TRUE(contains(result.err, "file=" + prefix + "/lib/korvel/korvel-qt.so"));
  EXPECT_TRUE(contains(result.err, "libQt6Widgets"));
  EXPECT_EQ(occurrences(result.err, "korvel: no system tray is available"), 1);
}
