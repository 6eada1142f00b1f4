/*
 * Measures disk use under seven labels: the machine's used space, the installed iOS simulator
 * runtimes and five folders, each of which can come out absent on failure. measure(label) sends a
 * label to machineUsed, runtimeBytes or folderBytes; measure() runs the labels one after another,
 * while measureProgressively keeps up to three on worker threads and hands each result back to the
 * calling thread through a mutex-guarded queue. A report is stored as JSON in the private state
 * directory only when complete, and previous() reads it back, turning any failure into absent.
 */
#include "core/StorageReport.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/AndroidDevices.hpp"
#include "core/DiskUsage.hpp"
#include "core/Json.hpp"
#include "core/Paths.hpp"
#include "core/PrivateState.hpp"
#include "core/PropertyList.hpp"
#include "core/Shell.hpp"
#include "core/Tools.hpp"

namespace korvel {

namespace {

constexpr const char *fileName = "storage-last-check.json";
// Timeouts given to Shell::runAllowingFailure: the disk and simulator tools get toolTimeout, a du
// over a whole folder gets the longer folderTimeout.
constexpr double toolTimeout = 10;
constexpr double folderTimeout = 30;
// Upper bound on workers running at once in measureProgressively.
constexpr std::size_t concurrentMeasurements = 3;

// Seconds since the Unix epoch as a double, the same scale as measuredAt.
double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// stat follows symbolic links, so a dangling link counts as missing here.
bool existsFollowingLinks(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// lstat does not follow links, so a dangling link still counts as present; folderBytes relies on
// telling the two apart.
bool fileExists(const std::string &path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Whether folder lists name: true, false, or absent when it cannot be listed.
std::optional<bool> listingContains(const std::string &folder, const std::string &name, int &error) {
  DIR *directory = ::opendir(folder.c_str());
  if (!directory) {
    error = errno;
    return std::nullopt;
  }
  bool found = false;
  // readdir returns null both at the end and on error, so errno is cleared first to tell the two
  // apart.
  errno = 0;
  while (const dirent *entry = ::readdir(directory)) {
    if (name == entry->d_name) {
      found = true;
      break;
    }
  }
  // errno is saved before closedir, which may overwrite it; a read error is ignored once the name
  // has been found.
  const int readError = errno;
  ::closedir(directory);
  if (!found && readError != 0) {
    error = readError;
    return std::nullopt;
  }
  return found;
}

// Work of a check runs below the interactive threads' priority, like the
// platform's utility class; children started here inherit it.
void lowerThreadPriority() {
  // getpriority can legitimately return -1, so errno is cleared to detect failure; the nice value
  // is only ever raised to 10, never lowered.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno == 0 && current < 10)
    ::setpriority(PRIO_PROCESS, thread, 10);
}

// Accepts a plist unsigned integer or real; a real outside the int64 range, or NaN (which fails
// both comparisons), gives absent, and other reals are truncated toward zero, so 1.9 becomes 1.
std::optional<std::int64_t> integerNode(plist_t node) {
  if (!node)
    return std::nullopt;
  if (plist_get_node_type(node) == PLIST_UINT) {
    std::uint64_t raw = 0;
    plist_get_uint_val(node, &raw);
    // The library keeps negative integers as their two's complement.
    return static_cast<std::int64_t>(raw);
  }
  if (plist_get_node_type(node) == PLIST_REAL) {
    double value = 0;
    plist_get_real_val(node, &value);
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0))
      return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return std::nullopt;
}

// The used bytes of the machine's data volume. Where the disk utility exists
// it answers, as the volume's container size minus its free space; elsewhere
// (Linux) the file system of the home folder answers through statvfs.
std::optional<std::int64_t> machineUsed() {
  const std::string &diskutil = Tools::paths().diskutil;
  if (fileExists(diskutil)) {
    auto result =
        Shell::runAllowingFailure(diskutil, {"info", "-plist", "/System/Volumes/Data"}, toolTimeout);
    if (!result || result->status != 0)
      return std::nullopt;
    return StorageReport::macUsed(result->output);
  }
  struct statvfs volume {};
  // A volume reporting more free blocks than total blocks is rejected rather than yielding a
  // negative size.
  if (::statvfs(Paths::home().c_str(), &volume) != 0 || volume.f_blocks < volume.f_bfree)
    return std::nullopt;
  std::uint64_t used = 0;
  // Used bytes are (blocks − free blocks) × fragment size, rejected on overflow or above int64;
  // 1000 blocks with 400 free at 4096 bytes gives 2,457,600.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_blocks - volume.f_bfree),
                             static_cast<std::uint64_t>(volume.f_frsize), &used) ||
      used > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(used);
}

std::optional<std::int64_t> runtimeBytes() {
  // Where no simulator can exist no runtime is installed either: the truthful
  // size is 0, and a check can still be complete.
  if (!Tools::simulatorsCanExist())
    return 0;
  auto result = Shell::runAllowingFailure(Tools::paths().xcrun, {"simctl", "runtime", "list", "-j"},
                                          toolTimeout, Shell::xcodeEnvironment());
  if (!result || result->status != 0)
    return std::nullopt;
  return StorageReport::iosRuntimeBytes(result->output);
}

std::string folderPath(const StorageReport::Folder &folder) {
  // An empty homeRelative marks the Android folder, whose location comes from AndroidPaths instead
  // of the home folder.
  if (folder.homeRelative.empty())
    return Devices::AndroidPaths().avdHome();
  return Paths::home() + "/" + std::string(folder.homeRelative);
}

} // namespace

// Labels here match breakdownKeys entries one to five, which is how measure finds a folder by
// label.
const std::array<StorageReport::Folder, 5> &StorageReport::folders() {
  static const std::array<Folder, 5> table = {{
      {"iOS端末", "Library/Developer/CoreSimulator/Devices", "~/Library/Developer/CoreSimulator/Devices"},
      {"Android端末", "", "Android Emulator の AVD 保存先"},
      {"Xcode生成物", "Library/Developer/Xcode/DerivedData", "~/Library/Developer/Xcode/DerivedData"},
      {"Gradleキャッシュ", ".gradle/caches", "~/.gradle/caches"},
      {"Python（uv）キャッシュ", ".cache/uv", "~/.cache/uv"},
  }};
  return table;
}

// Used space is container size minus free: 500,000,000,000 with 200,000,000,000 free gives
// 300,000,000,000; a non-dictionary root, a size below 1 or free beyond size gives absent.
std::optional<std::int64_t> StorageReport::macUsed(std::string_view output) {
  PropertyList::Value root = PropertyList::parse(output);
  if (!root)
    return std::nullopt;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> free;
  if (plist_get_node_type(root.get()) == PLIST_DICT) {
    size = integerNode(plist_dict_get_item(root.get(), "APFSContainerSize"));
    free = integerNode(plist_dict_get_item(root.get(), "APFSContainerFree"));
  }
  if (!size || !free || *size < 1 || *free < 0 || *free > *size)
    return std::nullopt;
  return *size - *free;
}

// Each entry must be an object with a string platformIdentifier and a sizeBytes that is absent,
// null or an integer; any other shape rejects the whole list. Only iPhone simulator runtimes are
// summed: sizes of 5 and 7 GB give 12 GB.
std::optional<std::int64_t> StorageReport::iosRuntimeBytes(std::string_view output) {
  auto value = Json::parse(output);
  if (!value || !value->is_object())
    return std::nullopt;
  // Every member must decode, whichever platform it is for.
  std::int64_t sum = 0;
  bool missingSize = false;
  for (const auto &[identifier, runtime] : value->items()) {
    if (!runtime.is_object())
      return std::nullopt;
    auto platform = runtime.find("platformIdentifier");
    if (platform == runtime.end() || !platform->is_string())
      return std::nullopt;
    std::optional<std::int64_t> size;
    if (auto it = runtime.find("sizeBytes"); it != runtime.end() && !it->is_null()) {
      if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return std::nullopt;
        size = static_cast<std::int64_t>(it->get<std::uint64_t>());
      } else if (it->is_number_integer()) {
        size = it->get<std::int64_t>();
      } else {
        return std::nullopt;
      }
    }
    // The platform filter comes after decoding, so a malformed size on a non-iOS runtime still
    // rejects the list.
    if (platform->get_ref<const std::string &>() != "com.apple.platform.iphonesimulator")
      continue;
    // A missing or negative iOS size, or an overflowing sum, marks the result absent, but the loop
    // goes on so later malformed entries are still checked.
    if (!size || *size < 0 || __builtin_add_overflow(sum, *size, &sum))
      missingSize = true;
  }
  if (missingSize)
    return std::nullopt;
  return sum;
}

std::optional<std::int64_t> StorageReport::folderBytes(const std::string &path) {
  if (existsFollowingLinks(path)) {
    // du is asked for a summary in kibibytes, which are then converted to bytes.
    auto result = Shell::runAllowingFailure(Tools::paths().du, {"-sk", path}, folderTimeout);
    if (!result || result->status != 0)
      return std::nullopt;
    auto kibibytes = DiskUsage::parseDu(result->output);
    if (!kibibytes)
      return std::nullopt;
    return DiskUsage::bytesFromKibibytes(*kibibytes);
  }
  // Nothing reachable at the path. It counts as 0 only when it is certain
  // that nothing is there: the nearest existing ancestor can be listed and
  // lacks the next component. A missing ~/.gradle thus gives 0 for
  // ~/.gradle/caches, while a dangling link or an entry we may not reach
  // stays unknown.
  std::string child = path;
  // Example: for ~/.gradle/caches with no ~/.gradle, listing ~/.gradle fails with ENOENT and lstat
  // finds nothing, so the walk moves up; the home folder lists without ".gradle", giving 0.
  while (true) {
    const std::string folder = Paths::parent(child);
    // Reaching a path that is its own parent means no ancestor answered, so the size stays
    // unknown.
    if (folder == child)
      return std::nullopt;
    int error = 0;
    auto contains = listingContains(folder, Paths::lastComponent(child), error);
    if (contains)
      return *contains ? std::nullopt : std::optional<std::int64_t>(0);
    // Walk up only past folders that are truly missing, never past a
    // dangling link or a refusal.
    if (error != ENOENT || fileExists(folder) || folder == "/")
      return std::nullopt;
    child = folder;
  }
}

std::optional<std::int64_t> StorageReport::measure(const std::string &label) {
  // An unknown label gives absent; breakdownKeys[0] is the runtime label, the rest are found in
  // folders().
  if (label == macKey)
    return machineUsed();
  if (label == breakdownKeys[0])
    return runtimeBytes();
  for (const auto &folder : folders())
    if (label == folder.label)
      return folderBytes(folderPath(folder));
  return std::nullopt;
}

namespace {
// macKey first, then the six breakdown keys; measureProgressively uses positions in this list as
// delivery indices.
std::vector<std::string> allLabels() {
  std::vector<std::string> labels{std::string(StorageReport::macKey)};
  for (auto label : StorageReport::breakdownKeys)
    labels.emplace_back(label);
  return labels;
}
} // namespace

// The erase has no effect on a fresh report; a failed label is simply left out.
StorageReport StorageReport::measure() {
  StorageReport report;
  for (const auto &label : allLabels()) {
    if (auto value = measure(label))
      report.bytes[label] = *value;
    else
      report.bytes.erase(label);
  }
  report.measuredAt = now();
  return report;
}

StorageReport StorageReport::measureProgressively(const UpdateHandler &onUpdate) {
  return measureProgressively(onUpdate, [](const std::string &label) { return measure(label); });
}

StorageReport StorageReport::measureProgressively(const UpdateHandler &onUpdate, const Measurer &measurer) {
  const std::vector<std::string> labels = allLabels();
  struct Delivery {
    std::size_t index;
    std::optional<std::int64_t> value;
  };
  std::mutex mutex;
  std::condition_variable delivered;
  std::deque<Delivery> results;
  // Declared last: destroyed (joined) first, while what they use still lives.
  std::vector<std::jthread> workers;
  workers.reserve(labels.size());

  auto start = [&](std::size_t index) {
    // index is captured by value because next keeps changing; everything else is shared by
    // reference and outlives the threads.
    workers.emplace_back([&, index] {
      lowerThreadPriority();
      std::optional<std::int64_t> value;
      try {
        value = measurer(labels[index]);
      } catch (...) {
        value.reset(); // a failed measurement is an absent value
      }
      {
        std::lock_guard lock(mutex);
        results.push_back({index, value});
      }
      delivered.notify_one();
    });
  };

  std::size_t next = 0;
  for (; next < std::min(concurrentMeasurements, labels.size()); ++next)
    start(next);

  StorageReport report;
  for (std::size_t received = 0; received < labels.size(); ++received) {
    Delivery delivery;
    {
      std::unique_lock lock(mutex);
      // The predicate covers results pushed before the wait began and spurious wakeups.
      delivered.wait(lock, [&] { return !results.empty(); });
      delivery = results.front();
      results.pop_front();
    }
    const std::string &label = labels[delivery.index];
    if (delivery.value)
      report.bytes[label] = *delivery.value;
    else
      report.bytes.erase(label);
    // The next measurement starts before onUpdate runs, so a slow handler does not hold back the
    // queue, and no more than three run at once.
    if (next < labels.size())
      start(next++);
    onUpdate(label, delivery.value);
  }
  report.measuredAt = now();
  return report;
}

// Extra labels, such as those accepted by decode, do not matter; only the seven known ones must be
// present.
bool StorageReport::isComplete() const {
  const auto labels = allLabels();
  return std::all_of(labels.begin(), labels.end(),
                     [&](const std::string &label) { return bytes.contains(label); });
}

std::string StorageReport::encoded() const {
  nlohmann::ordered_json object;
  // measuredAt is written relative to Json::referenceDateOffset, and decode adds the offset back,
  // so a round trip keeps the same time.
  object["measuredAt"] = measuredAt - Json::referenceDateOffset;
  auto values = nlohmann::ordered_json::object();
  // bytes is a std::map, so labels are written in sorted order.
  for (const auto &[label, value] : bytes)
    values[label] = value;
  object["bytes"] = std::move(values);
  return Json::write(object, Json::Style::compact);
}

std::optional<StorageReport> StorageReport::decode(std::string_view text) {
  auto value = Json::parse(text);
  if (!value || !value->is_object())
    return std::nullopt;
  auto measured = value->find("measuredAt");
  auto values = value->find("bytes");
  // Any number is accepted for measuredAt, but every byte value must be an integer within int64;
  // one bad value rejects the whole report, while unknown labels are kept.
  if (measured == value->end() || !measured->is_number() || values == value->end() || !values->is_object())
    return std::nullopt;
  StorageReport report;
  report.measuredAt = measured->get<double>() + Json::referenceDateOffset;
  for (const auto &[label, count] : values->items()) {
    if (count.is_number_unsigned()) {
      if (count.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      report.bytes[label] = static_cast<std::int64_t>(count.get<std::uint64_t>());
    } else if (count.is_number_integer()) {
      report.bytes[label] = count.get<std::int64_t>();
    } else {
      return std::nullopt;
    }
  }
  return report;
}

std::optional<StorageReport> StorageReport::previous() {
  try {
    auto bytes = PrivateState::read(Paths::join(PrivateState::stateDirectory(), fileName), true);
    if (!bytes)
      return std::nullopt;
    return decode(*bytes);
  } catch (...) {
    return std::nullopt;
  }
}

void StorageReport::save() const {
  // Incomplete reports are never written, so the stored check is one in which every label was
  // measured.
  if (!isComplete())
    return;
  const std::string directory = PrivateState::stateDirectory();
  // The state directory is prepared before the write into it.
  PrivateState::prepareDirectory(directory);
  PrivateState::write(encoded(), Paths::join(directory, fileName));
}

} // namespace korvel
