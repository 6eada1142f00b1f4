#pragma once
// What the running program knows about its own application bundle. On Linux
// there is no bundle loader: the executable's path comes from /proc/self/exe,
// and a bundle exists when that path has the form X.app/Contents/MacOS/NAME;
// its Info.plist is then X.app/Contents/Info.plist.
#include <string>

namespace korvel {

struct BundleInfo {
  // Names the LaunchAgent property list and is its "Label".
  static constexpr const char *identifier = "dev.korvel.Korvel";

  // The executable, symbolic links resolved; empty when it cannot be found.
  std::string executablePath;
  // The enclosing X.app; without a bundle the executable's folder, as the
  // platform reports it for a bare command-line program.
  std::string bundlePath;
  // The Info.plist key KorvelInstallCLI: true only when it is a boolean true.
  bool installCLI = false;

  bool operator==(const BundleInfo &) const = default;

  // The running executable's bundle.
  static BundleInfo main();
  // The executable a /proc/PID/exe link names. The kernel adds " (deleted)"
  // once that file was removed or replaced (an update copied over the running
  // application); the path itself is what is wanted then.
  static std::string runningExecutable(const std::string &procExeLink = "/proc/self/exe");
  // The bundle around an executable at the given (resolved) path.
  static BundleInfo forExecutable(const std::string &executablePath);
  // The KorvelInstallCLI value of an Info.plist file, XML or binary. A missing,
  // unreadable, malformed or too deeply nested file, or a key of any other
  // type, reads as false.
  static bool readInstallCLI(const std::string &infoPlistPath);
};

} // namespace korvel
