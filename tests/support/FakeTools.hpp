#pragma once
// Fake developer tools for tests: each fixture copies the scripts of
// tests/fakes into a fresh folder (tests run in parallel, and the scripts log
// beside themselves), points the Tools table or the SDK path at the copies,
// and reads back the exact argument lists they were called with.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Shell.hpp"
#include "core/Tools.hpp"
#include "support/TestSupport.hpp"

namespace korvel::test {

inline std::string toolOutputFixture(const std::string &name) {
  return readFile(std::string(KORVEL_TEST_FIXTURES_DIR) + "/tool-output/" + name);
}

// Copies tests/fakes/NAME to destination, executable.
inline void installFake(const std::string &name, const std::string &destination) {
  std::filesystem::create_directories(std::filesystem::path(destination).parent_path());
  writeFile(destination, readFile(std::string(KORVEL_TEST_FAKES_DIR) + "/" + name), 0755);
}

// One "[arg][arg]..." line per call of a fake; empty when it never ran.
inline std::vector<std::string> fakeLog(const std::string &file) {
  std::vector<std::string> lines;
  if (!exists(file))
    return lines;
  std::string text = readFile(file);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Whether the child-process runner can start a program at all.
inline bool runnerAvailable() {
  static const bool available = Shell::runAllowingFailure("/bin/true", {}, 10).has_value();
  return available;
}

#define KORVEL_REQUIRE_RUNNER()                                                                              \
  do {                                                                                                       \
    if (!::korvel::test::runnerAvailable())                                                                  \
      GTEST_SKIP() << "the child-process runner cannot start programs in this build";                        \
  } while (0)

// A fake xcrun (simctl) in its own folder, installed in the Tools table for
// the fixture's lifetime.
class FakeXcrun {
public:
  FakeXcrun() : override_(withXcrun(dir_ / "xcrun")) { installFake("xcrun", dir_ / "xcrun"); }

  std::string path() const { return dir_ / "xcrun"; }
  std::string folder() const { return dir_.path(); }
  // verb: "list-devices", "runtime-list", "bootstatus" or "shutdown".
  void output(const std::string &verb, const std::string &text) const {
    writeFile(dir_ / ("simctl-" + verb + ".out"), text);
  }
  void status(const std::string &verb, int status) const {
    writeFile(dir_ / ("simctl-" + verb + ".status"), std::to_string(status));
  }
  std::vector<std::string> log() const { return fakeLog(dir_ / "xcrun.log"); }
  // The DEVELOPER_DIR each call saw, "<unset>" when none.
  std::vector<std::string> developerDirs() const { return fakeLog(dir_ / "xcrun.developer-dir"); }

private:
  static ToolPaths withXcrun(const std::string &path) {
    ToolPaths paths = Tools::paths();
    paths.xcrun = path;
    return paths;
  }
  TempDir dir_;
  Tools::ScopedOverride override_;
};

// A fake Android SDK tree (SDK/emulator/emulator, SDK/platform-tools/adb) and
// a fake pgrep installed in the Tools table.
class FakeSdk {
public:
  FakeSdk() : override_(withPgrep(dir_ / "bin/pgrep")) {
    installFake("emulator", emulatorPath());
    installFake("adb", adbPath());
    installFake("pgrep", dir_ / "bin/pgrep");
  }

  std::string sdk() const { return dir_ / "sdk"; }
  std::string emulatorPath() const { return dir_ / "sdk/emulator/emulator"; }
  std::string adbPath() const { return dir_ / "sdk/platform-tools/adb"; }
  std::string emulatorDir() const { return dir_ / "sdk/emulator"; }
  std::string adbDir() const { return dir_ / "sdk/platform-tools"; }
  std::string pgrepDir() const { return dir_ / "bin"; }

  void avds(const std::string &listing) const { writeFile(emulatorDir() + "/list-avds.out", listing); }
  void processes(const std::string &listing) const { writeFile(pgrepDir() + "/pgrep.out", listing); }
  void pgrepStatus(int status) const { writeFile(pgrepDir() + "/pgrep.status", std::to_string(status)); }
  void adbDevices(const std::string &listing) const { writeFile(adbDir() + "/devices.out", listing); }
  void avdName(const std::string &serial, const std::string &answer) const {
    writeFile(adbDir() + "/avd-name-" + serial + ".out", answer);
  }
  void killStatus(const std::string &serial, int status) const {
    writeFile(adbDir() + "/kill-" + serial + ".status", std::to_string(status));
  }

  std::vector<std::string> emulatorLog() const { return fakeLog(emulatorDir() + "/emulator.log"); }
  std::vector<std::string> adbLog() const { return fakeLog(adbDir() + "/adb.log"); }
  std::vector<std::string> pgrepLog() const { return fakeLog(pgrepDir() + "/pgrep.log"); }

private:
  static ToolPaths withPgrep(const std::string &path) {
    ToolPaths paths = Tools::paths();
    paths.pgrep = path;
    return paths;
  }
  TempDir dir_;
  Tools::ScopedOverride override_;
};

} // namespace korvel::test
