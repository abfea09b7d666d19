#!/usr/bin/env bash
# Runs a command inside a simulated host, so that the program under test sees the host's files and fakes
# instead of the real machine's.
#
#   enter_host.sh HOST_DIR RUN_DIR COMMAND [ARG...]
#
# HOST_DIR holds the scenario: etc/, dev/, usr_sbin/ and usr_share/ become the upper layers of overlays on
# /etc, /dev, /usr/sbin and /usr/share; tmp/ and var_log/ are bound on /tmp and /var/log; sys_bus_pci/, when present, is bound on
# /sys/bus/pci; bin/ (the fakes) goes first on PATH. RUN_DIR must not exist yet: the run's own copies of the
# upper layers are made there, because two mounted overlays cannot share an upper layer, while /tmp and
# /var/log stay shared between concurrent runs of one host (the single-instance lock lives in /tmp).
#
# When HOST_DIR/bin/.card_host.py exists (the scenario has cards), its helper runs beside the command for the
# boot channels and the driver's bind file; the command starts once the helper is ready, and RUN_DIR/
# card_host.done appears once the helper has recorded everything after the command ended.
#
# Fails with status 125 and an "enter_host: " line when the host cannot be set up; the marker file
# RUN_DIR/entered exists once the command was started.
set -euo pipefail

fail() {
    echo "enter_host: $*" >&2
    exit 125
}

overlaid_dirs=(etc dev usr_sbin usr_share)

mount_overlay() {
    local target=$1 layer=$2
    mount -t overlay overlay -o "lowerdir=$target,upperdir=$run/$layer,workdir=$run/work/$layer" "$target" \
        || fail "overlay mount on $target failed"
}

# The kernel keeps the mounts below /dev out of the overlay's lower layer: the terminal devices are brought
# back, while shared memory gets a private tmpfs so that nothing lands in the real /dev/shm.
mount_dev() {
    local keep_pts=$run/work/pts
    mkdir -p "$keep_pts"
    if mountpoint -q /dev/pts; then mount --bind /dev/pts "$keep_pts" || fail "cannot keep /dev/pts"; fi
    mount_overlay /dev dev
    if mountpoint -q "$keep_pts"; then mount --move "$keep_pts" /dev/pts || fail "cannot restore /dev/pts"; fi
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm || fail "cannot mount a private /dev/shm"
}

# A path that lies under /tmp would vanish behind the host's /tmp; its top directory is bound back into the
# new /tmp (an empty directory of that name appears in HOST_DIR/tmp). Needed when the build tree is in /tmp.
mount_tmp() {
    local tops=() path top
    for path in "$host" "${KORA_BINARY:-}" "${KORA_CARD_PROBE:-}"; do
        [[ $path == /tmp/?* ]] || continue
        top=${path#/tmp/}
        tops+=("${top%%/*}")
    done
    local fd=3 held=()
    for top in "${tops[@]}"; do
        eval "exec $fd<\"/tmp/\$top\""
        held+=("$fd:$top")
        fd=$((fd + 1))
    done
    mount --bind "$host/tmp" /tmp || fail "cannot bind $host/tmp on /tmp"
    local entry
    for entry in "${held[@]}"; do
        fd=${entry%%:*}
        top=${entry#*:}
        mkdir -p "/tmp/$top"
        mount --no-canonicalize --bind "/proc/self/fd/$fd" "/tmp/$top" || fail "cannot keep /tmp/$top visible"
        eval "exec $fd<&-"
    done
}

start_card_host() {
    local helper=$host/bin/.card_host.py i
    [[ -e $helper ]] || return 0
    # A session of its own: the helper outlives the command for a moment, to take in what it wrote last.
    setsid /usr/bin/python3 "$helper" --helper "$run/card_host.ready" "$run/card_host.done" \
        >"$run/card_host.log" 2>&1 </dev/null &
    for ((i = 0; i < 500; i++)); do
        [[ -e $run/card_host.ready ]] && return 0
        sleep 0.01
    done
    fail "the card host's helper did not start (see $run/card_host.log)"
}

inside() {
    mount --make-rprivate / || fail "cannot make the mounts private"
    ip link set lo up || fail "cannot bring up the loopback interface"
    mount_overlay /etc etc
    mount_overlay /usr/sbin usr_sbin
    mount_overlay /usr/share usr_share
    mount_dev
    mount --bind "$host/var_log" /var/log || fail "cannot bind $host/var_log on /var/log"
    if [[ -d $host/sys_bus_pci ]]; then
        mount --bind "$host/sys_bus_pci" /sys/bus/pci || fail "cannot bind $host/sys_bus_pci on /sys/bus/pci"
    fi
    mount_tmp
    cd "$run"
    start_card_host
    touch "$run/entered"
    exec "$@"
}

prepare_run() {
    mkdir -p "$(dirname "$run")"
    mkdir "$run" || fail "run directory $run cannot be created"
    run=$(realpath "$run")
    [[ $run != *[,:]* ]] || fail "overlay options cannot carry the path $run (it holds ',' or ':')"
    mkdir -p "$run/work" "$host/tmp" "$host/var_log" "$host/bin"
    chmod 1777 "$host/tmp"
    local layer
    for layer in "${overlaid_dirs[@]}"; do
        mkdir -p "$host/$layer" "$run/work/$layer"
        cp -a "$host/$layer" "$run/$layer"
    done
}

if [[ ${1:-} == --inside ]]; then
    host=$2 run=$3
    shift 3
    inside "$@"
fi

[[ $# -ge 3 ]] || fail "usage: enter_host.sh HOST_DIR RUN_DIR COMMAND [ARG...]"
[[ $EUID == 0 ]] || fail "needs root (mount namespaces and overlay mounts)"
command -v unshare >/dev/null || fail "unshare is not installed"
[[ -d $1 ]] || fail "host directory $1 does not exist"
host=$(realpath "$1") run=$2
shift 2
prepare_run
export KORA_SIM_HOST=$host KORA_SIM_RUN=$run
export PATH="$host/bin:$PATH"
exec unshare --mount --net -- "$BASH" "$(realpath "$0")" --inside "$host" "$run" "$@"
