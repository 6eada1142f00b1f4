#pragma once
// The "device-lease" command link in the state directory and the repointing
// of a LaunchAgent that still starts the former application. No child
// process: file-system work only.
#include <exception>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::CLIInstall {

// The installer's refusals; what() is the Japanese text shown to a person.
class Failure : public std::exception {
public:
  enum class Kind { readOnlyVolume, invalidInstallLocation, missingExecutable, occupiedLink };

  explicit Failure(Kind kind) : kind_(kind) {}
  static Failure readOnlyVolume() { return Failure(Kind::readOnlyVolume); }
  static Failure invalidInstallLocation() { return Failure(Kind::invalidInstallLocation); }
  static Failure missingExecutable() { return Failure(Kind::missingExecutable); }
  static Failure occupiedLink() { return Failure(Kind::occupiedLink); }

  Kind kind() const { return kind_; }
  const char *what() const noexcept override;

  bool operator==(const Failure &other) const { return kind_ == other.kind_; }

private:
  Kind kind_;
};

// A LaunchAgent file whose bytes are not a property list, or one nested too
// deeply to be read safely.
class InvalidPropertyList : public std::runtime_error {
public:
  explicit InvalidPropertyList(const std::string &path);
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// "." and ".." components removed and repeated or trailing "/" dropped,
// without looking at the file system.
std::string standardizedPath(const std::string &path);

// A regular file (links followed) that this process may execute.
bool isExecutableFile(const std::string &path);

// Whether the volume holding path is mounted read-only. Throws
// std::system_error when the volume cannot be asked (path missing).
bool volumeIsReadOnly(const std::string &path);
using VolumeCheck = std::function<bool(const std::string &)>;

// Makes directory/"device-lease" a symbolic link to executable: creates it
// when nothing is there, keeps a link that already points at executable, and
// replaces (through a temporary link and rename) only a link that points at
// one of previousExecutables. Anything else in its place: Failure
// occupiedLink, left untouched. Runs under the directory's lock. Throws
// Failure, LeaseError or std::system_error.
void prepare(const std::string &executable, const std::string &directory,
             const std::vector<std::string> &previousExecutables,
             const VolumeCheck &isReadOnlyVolume = volumeIsReadOnly);

// Rewrites the LaunchAgent property list at `at` when its ProgramArguments are
// exactly "/usr/bin/open", "-a" or "-g", and one of legacyApps: the third
// becomes app, every other key is kept, and the file is replaced as XML.
// A missing file or any other shape is left alone without error. Throws
// InvalidPropertyList or std::system_error.
void updateLoginAgent(const std::string &at, const std::vector<std::string> &legacyApps,
                      const std::string &app);

} // namespace korvel::CLIInstall

template <> struct std::hash<korvel::CLIInstall::Failure> {
  std::size_t operator()(const korvel::CLIInstall::Failure &failure) const noexcept {
    return std::hash<int>()(static_cast<int>(failure.kind()));
  }
};
