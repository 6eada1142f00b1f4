#pragma once
// The one way the system runs an outside program and waits for it: bounded in
// time, fixed PATH, minimal environment, stdout captured, stderr discarded.
// Failures are an absent result, never an exception.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::Shell {

using Environment = std::map<std::string, std::string>;

struct Result {
  int status = 0;     // exit status, or the signal number for a killed child
  std::string output; // whole stdout, invalid UTF-8 replaced by U+FFFD

  bool operator==(const Result &) const = default;
};

// PATH, HOME, and TMPDIR/LANG/LC_ALL/LC_CTYPE when the process has them.
Environment localEnvironment();
// localEnvironment plus DEVELOPER_DIR when it is absolute.
Environment xcodeEnvironment();

// Absent when the program cannot start, outlives the timeout (it is sent
// SIGTERM), or its output is not complete 2 s after it ended. Blocks the
// calling thread for at most timeout + 2 s; runs on several threads at once
// share nothing. Every child is reaped, a stubborn one in the background.
std::optional<Result> runAllowingFailure(const std::string &path, const std::vector<std::string> &arguments,
                                         double timeout,
                                         const std::optional<Environment> &environment = std::nullopt);

// The output only when the status is 0.
std::optional<std::string> run(const std::string &path, const std::vector<std::string> &arguments,
                               double timeout, const std::optional<Environment> &environment = std::nullopt);

// Bytes as UTF-8 text, each invalid sequence replaced by one U+FFFD; the
// decoding the runner applies to output (Utf8::decodeLossy).
std::string decodeUtf8Lossy(std::string_view bytes);

// git --no-pager ARGS in the local environment; output only on status 0.
std::optional<std::string> git(const std::vector<std::string> &arguments, double timeout);

// Like git, but the output is left undecoded: a path git prints must name its
// folder byte for byte, and a replaced byte would name another one.
std::optional<std::string> gitBytes(const std::vector<std::string> &arguments, double timeout);

} // namespace korvel::Shell
