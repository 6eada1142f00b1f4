#include "core/LeaseCommand.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <unistd.h>

#include "core/Config.hpp"
#include "core/DevicePools.hpp"
#include "core/Owner.hpp"
#include "core/Shell.hpp"
#include "core/Snapshot.hpp"
#include "core/Utf8.hpp"

namespace korvel::LeaseCommand {

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // nowhere left to report a closed stream
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos)
    return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A result line on stdout. Written unbuffered so that nothing is lost or
// reordered when the process exits.
void printLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

bool isHelp(const std::string &word) { return word == "help" || word == "--help" || word == "-h"; }

// The accepted shapes of every subcommand but list and help.
bool wellFormed(const std::vector<std::string> &args) {
  const std::string &command = args[0];
  const std::size_t more = args.size() - 1;
  if (command == "claim-next")
    return more <= 1;
  // A device name of "--force" is a misplaced option, never a name.
  if (command == "claim")
    return (more == 1 || (more == 2 && args[2] == "--force")) && args[1] != "--force";
  if (command == "check" || command == "release")
    return more == 1 && args[1] != "--force";
  return false;
}

int claimNext(const std::string &poolName, const std::string &owner, const SharedLeaseStore &shared,
              const std::optional<LeaseStore> &ombra) {
  auto pool = Devices::poolFromRaw(poolName);
  if (!pool) {
    printLine(usage);
    return usageError;
  }
  const DeviceKind kind = Devices::kind(*pool);

  auto configured = DevicePools::configuration(shared.directory);
  std::vector<std::string> names = configured ? (*configured)[*pool] : DevicePools::legacy()[*pool];
  if (ombra)
    std::erase_if(names, [&](const std::string &name) { return Devices::isOmbraSlot(kind, name); });
  if (names.empty())
    throw SharedLeaseStore::Failure::noAvailableDevice();

  auto sims = Devices::simulators();
  auto androids = Devices::androidInventory(Devices::AndroidPaths(), false);
  auto inventory = PoolInventory::make(sims, androids, ombra);
  std::erase_if(names, [&](const std::string &name) {
    return std::none_of(inventory.choices.begin(), inventory.choices.end(),
                        [&](const PoolInventory::Choice &choice) {
                          return sameDeviceName(choice.name, name) && choice.allows(*pool);
                        });
  });

  auto offered = candidates(*pool, names, sims, androids);
  if (!offered) {
    printError("指定した種類の端末一覧を取れませんでした");
    return failed;
  }
  auto store = matchingLegacyIPhone(shared, sims);
  printLine(store.claimNext(*offered, kind, owner));
  return success;
}

int changeLease(const std::string &name, const std::string &owner, bool release,
                const SharedLeaseStore &shared) {
  bool found = shared.changeNamedLease(name, owner, release);
  if (release && found)
    printLine("予約を外した: " + name);
  return success;
}

int dispatch(const std::vector<std::string> &args, const std::string &owner, const SharedLeaseStore &shared,
             const std::optional<LeaseStore> &ombra) {
  const std::string &command = args[0];
  if (command == "claim-next")
    return claimNext(args.size() > 1 ? args[1] : "ios", owner, shared, ombra);
  if (command == "claim") {
    // Only that the configuration reads matters: a broken config.json must
    // stop a claim as it stops claim-next.
    (void)Config::read(shared.directory);
    return claim(args[1], owner, args.size() == 3, shared, ombra);
  }
  return changeLease(args[1], owner, command == "release", shared);
}

int list(const SharedLeaseStore &shared, const std::optional<LeaseStore> &ombra) {
  auto sims = Devices::simulators();
  auto androids = Devices::androidInventory(Devices::AndroidPaths(), true);
  Snapshot snapshot = Devices::snapshot(ombra, shared, sims, androids);
  printLine(snapshot.text());
  return snapshot.errors.empty() ? success : failed;
}

int runChecked(const std::vector<std::string> &args, const std::string &cwd, const SharedLeaseStore &shared) {
  if (args.empty()) {
    printLine(usage);
    return success;
  }
  auto ombra = Config::ombraStore(shared.directory);
  if (args.size() == 1 && args[0] == "list")
    return list(shared, ombra);
  if (isHelp(args[0])) {
    printLine(usage);
    return success;
  }
  if (!wellFormed(args)) {
    printLine(usage);
    return usageError;
  }
  auto owner = worktree(cwd);
  if (!owner) {
    printLine(usage);
    return usageError;
  }
  // leases.json holds text: a path with bytes that are not UTF-8 would be
  // stored as another path, one that names no folder, and the next pass would
  // hand the device to someone else. Like a folder outside any worktree, this
  // is about where the command runs, so it is a usage error.
  if (!Utf8::isValid(*owner)) {
    printError(
        "worktree のパスが UTF-8 ではないため予約に使えません。フォルダ名を変えてから実行してください: " +
        Utf8::decodeLossy(*owner));
    return usageError;
  }
  try {
    return dispatch(args, *owner, shared, ombra);
  } catch (const SharedLeaseStore::Failure &refusal) {
    printError(refusal.what());
    return refused;
  }
}

} // namespace

void printError(std::string_view text) {
  std::string line = "device-lease: ";
  line += text;
  line += '\n';
  writeAll(STDERR_FILENO, line);
}

std::optional<std::string> worktree(const std::string &path) {
  // git -C "" would silently mean "the current folder"; an empty path names none.
  if (path.empty())
    return std::nullopt;
  // Undecoded: the owner path must name the folder byte for byte.
  auto output = Shell::gitBytes({"-C", path, "rev-parse", "--show-toplevel"}, 30);
  if (!output || trimmed(*output).empty())
    return std::nullopt;
  // Only the line end git adds goes: a folder name may itself end in white
  // space, and an owner path cut short names a folder that does not exist, so
  // the next lease pass would drop the lease as abandoned.
  std::string top = *output;
  if (top.ends_with('\n'))
    top.pop_back();
  // A path that cannot be resolved (it vanished meanwhile) is kept as git printed it.
  if (char *resolved = ::realpath(top.c_str(), nullptr)) {
    top = resolved;
    std::free(resolved);
  }
  return top;
}

std::optional<std::vector<SharedLeaseStore::Candidate>>
candidates(Devices::Pool pool, const std::vector<std::string> &names,
           const std::optional<std::vector<SimDevice>> &sims,
           const std::optional<std::vector<AndroidDevice>> &androids) {
  std::vector<SharedLeaseStore::Candidate> result;
  if (pool == Devices::Pool::android) {
    if (!androids)
      return std::nullopt;
    for (const auto &name : names) {
      auto device = std::find_if(androids->begin(), androids->end(), [&](const AndroidDevice &android) {
        return sameDeviceName(android.avd, name);
      });
      // Offered under the device's own spelling, which the lease then carries.
      if (device != androids->end())
        result.push_back({device->avd, !device->booted});
    }
    return result;
  }
  if (!sims)
    return std::nullopt;
  for (const auto &name : names) {
    auto sim = std::find_if(sims->begin(), sims->end(),
                            [&](const SimDevice &device) { return sameDeviceName(device.name, name); });
    if (sim != sims->end() && !sim->isAmbiguous && sim->pool)
      result.push_back({sim->name, sim->isShutdown});
  }
  return result;
}

int claim(const std::string &requested, const std::string &owner, bool force, const SharedLeaseStore &shared,
          const std::optional<LeaseStore> &ombra) {
  auto sims = Devices::simulators();
  auto store = matchingLegacyIPhone(shared, sims);
  std::string name = requested;
  if (sameDeviceName(name, "Dev iPhone") && store.legacyIPhone)
    name = *store.legacyIPhone;

  const SimDevice *sim = nullptr;
  if (sims) {
    auto found = std::find_if(sims->begin(), sims->end(),
                              [&](const SimDevice &device) { return sameDeviceName(device.name, name); });
    if (found != sims->end())
      sim = &*found;
  }
  auto androids = Devices::androidInventory(Devices::AndroidPaths(), false);
  const AndroidDevice *android = nullptr;
  if (androids) {
    auto found = std::find_if(androids->begin(), androids->end(),
                              [&](const AndroidDevice &device) { return sameDeviceName(device.avd, name); });
    if (found != androids->end())
      android = &*found;
  }

  if ((sim && sim->isAmbiguous) || (sim && android)) {
    printError("同じ名前の端末が複数あります。端末に異なる名前を付けてから予約してください");
    return usageError;
  }
  if (!sim && !android) {
    if (sims) {
      printError("「" + name + "」という端末はありません。device-lease list で端末名を確認してください");
      return usageError;
    }
    printError("シミュレータの一覧を取れませんでした");
    return failed;
  }

  const DeviceKind kind = sim ? DeviceKind::ios : DeviceKind::android;
  // The lease and the answer carry the device's own spelling of its name.
  name = sim ? sim->name : android->avd;
  // A booting simulator counts as running: only a shut-down one is idle.
  const bool running = sim ? !sim->isShutdown : android->booted;
  if (ombra && Devices::isOmbraSlot(kind, name)) {
    printError("Ombra 側で予約する端末です");
    return usageError;
  }
  store.claim(SharedLeaseStore::key(kind, name), owner, !force && running, unixNow());
  printLine("予約した: " + name + "（" + Owner(owner).label() + "）");
  return success;
}

int run(const std::vector<std::string> &args, const std::string &cwd, const SharedLeaseStore &shared) {
  try {
    return runChecked(args, cwd, shared);
  } catch (const std::exception &error) {
    // LeaseError and DevicePools::Failure carry their Japanese text in what().
    printError(std::string("設定または予約を読み書きできませんでした: ") + error.what());
    return failed;
  }
}

} // namespace korvel::LeaseCommand
