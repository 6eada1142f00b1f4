#pragma once
// One menu-bar application per user: an flock on a file in a folder only
// this user can write. The lock dies with its holder, whatever kills it.
#include <string>

namespace korvel::app {

class SingleInstance {
public:
  enum class Outcome {
    acquired,      // this process is the one
    heldElsewhere, // another process of this user holds it
    unavailable,   // no private folder or lock file could be used (see reason())
  };

  // The folder the lock lives in: $XDG_RUNTIME_DIR when it is an absolute
  // path to a real folder of ours with mode 0700, else "korvel-<uid>" in
  // $TMPDIR (when absolute) or /tmp, created 0700 and checked the same way.
  static std::string lockFolder();

  // Tries to take the lock in folder (normally lockFolder()), without
  // waiting. The lock is held until this object is destroyed or the process
  // ends; the descriptor is not inherited by children.
  explicit SingleInstance(const std::string &folder);
  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  Outcome outcome() const { return outcome_; }
  const std::string &reason() const { return reason_; }

private:
  Outcome outcome_ = Outcome::unavailable;
  std::string reason_;
  int descriptor_ = -1;
};

} // namespace korvel::app
