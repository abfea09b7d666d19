#!/usr/bin/env bash
# Runs the program's main job, a bundle install, on a simulated host of four cards: no card is needed. The
# cards, their tools and boot channels are the test suite's stand-ins, entered in private mount, network and
# process-id namespaces (root and unshare needed), so nothing on this machine is touched. Run after the build.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORA_BUILD_DIR:-$root/build}
for program in "$build/kora-installer" "$build/tests/demo_host"; do
    [[ -x $program ]] || { echo "demo: $program is missing; build first (cmake --build build)" >&2; exit 1; }
done

# The previous demonstration's host goes; this one's stays until the next, with its run log.
rm -rf "$build/demo-hosts"
{ read -r host; read -r run; read -r bundle; } < <("$build/tests/demo_host")

echo "demo: the four cards below are simulated; the rest is kora-installer's own output."
status=0
KORA_BINARY=$build/kora-installer bash "$root/tests/e2e/sim/enter_host.sh" "$host" "$run" \
    "$build/kora-installer" -b "$bundle" || status=$?
if ((status == 0)); then
    logs=("$host"/var_log/kora_installer_logs/*)
    echo "demo: on this machine that run log directory is ${logs[-1]}"
fi
exit "$status"
