#pragma once
// The policy around the command link: whether this copy of the application
// should install it, where an installed copy may live, and which former
// copies and former LaunchAgent it takes over from. Called at application
// start-up and by "--prepare-installed-cli" / "--register-source-cli".
#include "core/BundleInfo.hpp"
#include "core/CLIInstall.hpp"

namespace korvel {

// Installs or updates the "device-lease" link in the state directory and
// repoints a LaunchAgent that still opens the former application. Without
// sourceInstall nothing happens unless the bundle's KorvelInstallCLI is
// true. Throws CLIInstall::Failure (invalidInstallLocation for every
// rejected location) and every error of CLIInstall::prepare and
// CLIInstall::updateLoginAgent.
void prepareBundledCLI(bool sourceInstall);
void prepareBundledCLI(bool sourceInstall, const BundleInfo &bundle,
                       const CLIInstall::VolumeCheck &isReadOnlyVolume = CLIInstall::volumeIsReadOnly);

} // namespace korvel
