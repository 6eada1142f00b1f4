// A fresh temporary folder for a benchmark, removed with everything in it
// when the benchmark is done.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvel::bench {

class ScratchFolder {
public:
  ScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/korvel-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::string &root() const { return root_; }
  // Where the state directory goes.
  std::string state() const { return root_ + "/state"; }

private:
  std::string root_;
};

} // namespace korvel::bench
