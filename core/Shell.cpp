// Placeholder until the child-process runner lands: every run fails, which
// every caller already treats as "tool not available".
#include "core/Shell.hpp"

namespace korvel::Shell {
Environment localEnvironment() { return {}; }
Environment xcodeEnvironment() { return {}; }
std::optional<Result> runAllowingFailure(const std::string &, const std::vector<std::string> &, double,
                                         const std::optional<Environment> &) {
  return std::nullopt;
}
std::optional<std::string> run(const std::string &, const std::vector<std::string> &, double,
                               const std::optional<Environment> &) {
  return std::nullopt;
}
std::optional<std::string> git(const std::vector<std::string> &, double) { return std::nullopt; }
} // namespace korvel::Shell
