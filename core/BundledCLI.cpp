/*
 * Decides whether this executable may install the command link, and from where. It resolves home,
 * the Applications folders and the executable itself through resolvingSymlinks. It then narrows
 * the allowed folders for a staging or source install and accepts only an executable file at an
 * expected path inside the app. Finally it hands the state directory, the former executables and
 * the former apps to CLIInstall::prepare and updateLoginAgent.
 */
#include "core/BundledCLI.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/LoginItem.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"

namespace korvel {

namespace {

// The path with symbolic links resolved as far as it exists: the longest
// existing prefix through realpath, the rest appended as written.
std::string resolvingSymlinks(const std::string &path) {
  // Trailing components move into rest until realpath succeeds. Example: "/a/b/c" with only "/a"
  // existing yields rest "b/c", and the result is realpath("/a") joined with "b/c".
  std::string existing = CLIInstall::standardizedPath(path);
  std::string rest;
  for (;;) {
    if (char *resolved = ::realpath(existing.c_str(), nullptr)) {
      std::string out(resolved);
      std::free(resolved);
      return rest.empty() ? out : Paths::join(out, rest);
    }
    // When no prefix resolves, the standardized path is returned unchanged.
    if (existing == "/" || existing == "." || existing.empty())
      return CLIInstall::standardizedPath(path);
    std::string last = Paths::lastComponent(existing);
    rest = rest.empty() ? last : Paths::join(last, rest);
    existing = Paths::parent(existing);
  }
}

} // namespace

void prepareBundledCLI(bool sourceInstall) { prepareBundledCLI(sourceInstall, BundleInfo::main()); }

void prepareBundledCLI(bool sourceInstall, const BundleInfo &bundle,
                       const CLIInstall::VolumeCheck &isReadOnlyVolume) {
  if (!sourceInstall && !bundle.installCLI)
    return;
  if (bundle.executablePath.empty())
    return;

  // Home is resolved, as are all compared paths, so a symbolic link in one spelling cannot cause a
  // false mismatch.
  const std::string home = resolvingSymlinks(Paths::home());
  const std::string state = PrivateState::stateDirectory();
  std::vector<std::string> folders = {Paths::join(home, "Applications"), resolvingSymlinks("/Applications")};

  if (std::getenv("KORVEL_SUPPORT_DIR")) {
    // A staging installation: everything must stay inside the staging home.
    const char *stagingHome = std::getenv("KORVEL_STAGING_HOME");
    if (!stagingHome || stagingHome[0] != '/')
      throw CLIInstall::Failure::invalidInstallLocation();
    const std::string staging = resolvingSymlinks(stagingHome);
    // The staging home must not be "/" or the real home, and the state directory must be "Korvel"
    // directly inside the staging home's Library/Application Support.
    if (staging == "/" || staging == home || Paths::lastComponent(state) != "Korvel" ||
        resolvingSymlinks(Paths::parent(state)) != Paths::join(staging, "Library/Application Support"))
      throw CLIInstall::Failure::invalidInstallLocation();
    folders = {Paths::join(staging, "Applications")};
  } else if (sourceInstall) {
    // A source install drops the resolved "/Applications", leaving only the home's Applications
    // folder.
    folders.pop_back();
  }

  std::vector<std::string> candidates, formerApps, previous;
  for (const auto &folder : folders) {
    candidates.push_back(Paths::join(folder, "Pallimo.app/Contents/MacOS/Korvel"));
    formerApps.push_back(Paths::join(folder, "Feldra.app"));
  }
  previous = candidates;
  for (const auto &app : formerApps)
    previous.push_back(Paths::join(app, "Contents/MacOS/Korvel"));

  const std::string resolved = resolvingSymlinks(bundle.executablePath);
  // The resolved executable must equal one candidate exactly and be an executable file.
  if (std::find(candidates.begin(), candidates.end(), resolved) == candidates.end() ||
      !CLIInstall::isExecutableFile(resolved))
    throw CLIInstall::Failure::invalidInstallLocation();

  CLIInstall::prepare(resolved, state, previous, isReadOnlyVolume);
  // The LaunchAgent path is derived from the parent of the first allowed folder, the home or
  // staging home.
  CLIInstall::updateLoginAgent(LoginItem::launchAgentPath(Paths::parent(folders.front())), formerApps,
                               bundle.bundlePath);
}

} // namespace korvel
