#!/usr/bin/env bash
# Times the device-lease command against its floor, in one hyperfine run:
#   check:      device-lease check NAME in a worktree that holds NAME
#   floor:      git -C DIR rev-parse --show-toplevel, plus a trivial C++ program
#   claim-next: device-lease claim-next with the fake simulator tool (repeat
#               claims by the same worktree, so every run succeeds)
# Needs hyperfine (Debian package "hyperfine") and a build with the tests
# (for the fake-tools executable). Usage: bench/bench-cli.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
korvel=$build/korvel
fake=$build/tests/korvel-fake-tools
for exe in "$korvel" "$fake"; do
  [ -x "$exe" ] || { echo "bench-cli: $exe is missing; build first" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "bench-cli: hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home KORVEL_SUPPORT_DIR=$work/state DEVELOPER_DIR=$work/xcode
mkdir -p "$HOME" "$DEVELOPER_DIR/fake-xcrun" "$work/bin"

git init -q -b main "$work/repo"
git -C "$work/repo" -c user.name=bench -c user.email=bench@example.invalid commit -q --allow-empty -m start
git -C "$work/repo" worktree add -q -b agent "$work/wt"

cat >"$DEVELOPER_DIR/fake-xcrun/simctl-list-devices.out" <<'JSON'
{"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": [
  {"name": "Dev iPhone 1", "udid": "00000000-0000-4000-8000-000000000001", "state": "Shutdown",
   "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"},
  {"name": "Dev iPhone 2", "udid": "00000000-0000-4000-8000-000000000002", "state": "Shutdown",
   "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}]}}
JSON

# Trivial, but a C++ program: it loads the C++ runtime like every C++ tool.
printf '#include <iostream>\nint main() { std::cout << ""; }\n' >"$work/trivial.cpp"
c++ -O2 -o "$work/trivial" "$work/trivial.cpp"
ln -s "$korvel" "$work/bin/device-lease"
ln -s "$fake" "$work/bin/device-lease-fake"

cd "$work/wt"
"$work/bin/device-lease-fake" claim-next ios >/dev/null

hyperfine -N --warmup 20 --min-runs 200 --export-json "$work/result.json" \
  -n check "$work/bin/device-lease check 'Dev iPhone 1'" \
  -n git "git -C $work/wt rev-parse --show-toplevel" \
  -n trivial "$work/trivial" \
  -n claim-next "$work/bin/device-lease-fake claim-next ios"

python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
# Medians as well as means: a busy machine adds long outliers to the means.
for stat in ("mean", "median"):
    ms = lambda n: r[n][stat] * 1000
    floor = ms("git") + ms("trivial")
    print(f"{stat}: floor (git rev-parse + trivial C++) {floor:.2f} ms; "
          f"check {ms('check'):.2f} ms = {ms('check') / floor:.2f}x floor (target <= 1.5); "
          f"claim-next {ms('claim-next'):.2f} ms = {ms('claim-next') / floor:.2f}x floor")
PY
