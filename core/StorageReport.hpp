#pragma once
// The environment-wide storage check: the used space of the whole machine,
// the installed iOS runtimes, the simulator and Android device folders, the
// IDE's build products and two package caches, under fixed Japanese labels.
// The last complete check is kept in storage-last-check.json for comparison.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

struct StorageReport {
  double measuredAt = 0; // seconds since 1970-01-01 00:00:00 UTC
  // Label -> bytes; a label whose measurement failed is absent.
  std::map<std::string, std::int64_t> bytes;

  bool operator==(const StorageReport &) const = default;

  static constexpr std::string_view macKey = "Mac全体";
  static constexpr std::array<std::string_view, 6> breakdownKeys = {
      "iOSランタイム", "iOS端末", "Android端末", "Xcode生成物", "Gradleキャッシュ", "Python（uv）キャッシュ",
  };
  static constexpr int measurementCount = 1 + static_cast<int>(breakdownKeys.size());

  // One folder measurement: its label, where it is under the home folder (or,
  // for the Android folder, a description), as shown in the request text.
  struct Folder {
    std::string_view label;
    std::string_view homeRelative; // empty for the Android folder
    std::string_view shownAs;
  };
  static const std::array<Folder, 5> &folders();

  using Measurer = std::function<std::optional<std::int64_t>(const std::string &label)>;
  using UpdateHandler = std::function<void(const std::string &label, std::optional<std::int64_t> bytes)>;

  // Every label measured one after another. Blocking.
  static StorageReport measure();

  // At most three measurements at once, each on its own thread; results are
  // handed to onUpdate one at a time, on the calling thread, in completion
  // order, after the next measurement has been started. Blocks until all
  // seven have been delivered. The measurer is replaceable for tests.
  static StorageReport measureProgressively(const UpdateHandler &onUpdate);
  static StorageReport measureProgressively(const UpdateHandler &onUpdate, const Measurer &measurer);

  // The stored last complete check; absent on any problem.
  static std::optional<StorageReport> previous();

  // Stores the report only when all seven labels are present. Throws
  // LeaseError, std::system_error.
  void save() const;

  bool isComplete() const;

  // Texts for a person: the summary of the values with their changes since
  // the previous complete check, and the investigation request around it.
  std::string summary(const std::optional<StorageReport> &previous) const;
  std::string investigationRequest(const std::optional<StorageReport> &previous) const;

  // What "--storage-report" prints: a new check, compared with the stored
  // last complete one, as the investigation request. Blocking.
  static std::string commandLineReport();

  // The pieces, exposed for tests.
  static std::optional<std::int64_t> measure(const std::string &label);
  static std::optional<std::int64_t> macUsed(std::string_view output);
  static std::optional<std::int64_t> iosRuntimeBytes(std::string_view output);
  static std::optional<std::int64_t> folderBytes(const std::string &path);
  std::string encoded() const;
  static std::optional<StorageReport> decode(std::string_view bytes);
};

} // namespace korvel
