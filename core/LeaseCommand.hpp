#pragma once
// The device-lease command: what an agent runs inside its worktree to claim,
// check and release shared devices. Results go to stdout, complaints to
// stderr, and the status code is what scripts act on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AndroidDevices.hpp"
#include "core/DeviceKinds.hpp"
#include "core/Leases.hpp"
#include "core/SharedLeases.hpp"
#include "core/Simulators.hpp"

namespace korvel::LeaseCommand {

// Status codes scripts rely on.
inline constexpr int success = 0;
inline constexpr int failed = 1;      // lists, configuration or lease files unreadable
inline constexpr int usageError = 64; // bad arguments, no usable worktree, no such device
inline constexpr int refused = 75;    // the lease store said no

// Seven lines joined by line feeds, no line feed after the last.
inline constexpr std::string_view usage =
    "Git の作業フォルダで実行すると、その worktree が予約者になります。\n"
    "  device-lease claim-next [ios|duo|ipad|android]   設定した共用端末を予約し、端末名を表示（既定: ios）\n"
    "  device-lease claim <端末名> [--force]  名前で予約。予約なしで起動中の端末は確認のうえ --force\n"
    "  device-lease check <端末名>            この作業の予約を確認\n"
    "  device-lease release <端末名>          この作業の予約を解除\n"
    "  device-lease list                      端末と予約の一覧\n"
    "終了コード  0 成功 / 1 一覧や予約を読み書きできない / 64 使い方の誤り・無い端末 / 75 予約が取れない";
static_assert(usage.size() == 695, "the usage text is fixed to the byte");

// "device-lease: " + text + "\n", written straight to stderr.
void printError(std::string_view text);

// The worktree root containing path, with symbolic links resolved, so a
// worktree reached through a link and directly is the same owner. Absent
// outside a git worktree. The path's bytes are kept as the file system has
// them, even when they are not UTF-8.
std::optional<std::string> worktree(const std::string &path);

// Runs the command: args without the program's own name, the current
// directory, and the store of the state directory. Everything is written
// before it returns the status.
int run(const std::vector<std::string> &args, const std::string &cwd, const SharedLeaseStore &shared);

// The claim-next candidates of a pool, in the order of names: Android pool
// names that are virtual devices (never shut down while booted), other pools'
// names that are unambiguous pooled simulators. Absent when the list the pool
// needs is not available.
std::optional<std::vector<SharedLeaseStore::Candidate>>
candidates(Devices::Pool pool, const std::vector<std::string> &names,
           const std::optional<std::vector<SimDevice>> &sims,
           const std::optional<std::vector<AndroidDevice>> &androids);

// Claims one device by name for owner and prints the result. A running device
// without a lease is only taken with force. Lease refusals and state errors
// are thrown to the caller.
int claim(const std::string &name, const std::string &owner, bool force, const SharedLeaseStore &shared,
          const std::optional<LeaseStore> &ombra);

} // namespace korvel::LeaseCommand
