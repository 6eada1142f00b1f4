#!/usr/bin/env bash
# Times "--print-menu" against "device-lease list" on the same state, in one
# hyperfine run: 200 simulators from the fake simulator tool, 60 leases held
# by five real git worktrees. Both build one snapshot; the menu adds its
# model and text. Needs hyperfine and a build with the tests (for the
# fake-tools executable). Usage: bench/bench-menu.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
fake=$build/tests/korvel-fake-tools
[ -x "$fake" ] || { echo "bench-menu: $fake is missing; build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench-menu: hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home KORVEL_SUPPORT_DIR=$work/state DEVELOPER_DIR=$work/xcode
mkdir -p "$HOME" "$DEVELOPER_DIR/fake-xcrun" "$work/bin" "$KORVEL_SUPPORT_DIR"
chmod 700 "$KORVEL_SUPPORT_DIR"

git init -q -b main "$work/repo"
git -C "$work/repo" -c user.name=bench -c user.email=bench@example.invalid commit -q --allow-empty -m start
for n in 1 2 3 4 5; do
  git -C "$work/repo" worktree add -q -b "agent-$n" "$work/repo/.claude/worktrees/agent-$n"
done

{
  printf '{"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-18-2": ['
  for i in $(seq 1 200); do
    if [ "$i" -le 5 ]; then name="Dev iPhone $i"; elif [ "$i" -le 150 ]; then name="Team $((i % 12)) UI $i"; else name="Sim $i"; fi
    state=Shutdown
    [ $((i % 7)) -eq 0 ] && state=Booted
    [ "$i" -gt 1 ] && printf ','
    printf '{"name": "%s", "udid": "00000000-0000-4000-8000-%012d", "state": "%s", "isAvailable": true, "deviceTypeIdentifier": "com.apple.CoreSimulator.SimDeviceType.iPhone-16"}' \
      "$name" "$i" "$state"
  done
  printf ']}}\n'
} >"$DEVELOPER_DIR/fake-xcrun/simctl-list-devices.out"

{
  printf '{\n'
  for i in $(seq 1 60); do
    if [ "$i" -le 5 ]; then name="Dev iPhone $i"; else name="Team $((i * 2 % 12)) UI $((i * 2))"; fi
    [ "$i" -gt 1 ] && printf ',\n'
    printf '  "ios:%s" : {\n    "owner" : "%s",\n    "since" : 1700000000\n  }' "$name" "$work/repo/.claude/worktrees/agent-$((i % 5 + 1))"
  done
  printf '\n}\n'
} >"$KORVEL_SUPPORT_DIR/leases.json"
chmod 600 "$KORVEL_SUPPORT_DIR/leases.json"

ln -s "$fake" "$work/bin/device-lease"
"$fake" --print-menu | head -3 || true
hyperfine -N --warmup 5 --min-runs 30 \
  -n print-menu "$fake --print-menu" \
  -n list "$work/bin/device-lease list"
