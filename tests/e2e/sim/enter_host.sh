#!/usr/bin/env bash
# Runs a command inside a simulated host, so that the program under test sees the host's files, fakes and
# processes instead of the real machine's.
#
#   enter_host.sh HOST_DIR RUN_DIR COMMAND [ARG...]
#
# HOST_DIR holds the scenario: etc/, dev/, usr_sbin/ and usr_share/ become the upper layers of overlays on
# /etc, /dev, /usr/sbin and /usr/share; tmp/ and var_log/ are bound on /tmp and /var/log; sys_bus_pci/, when present, is bound on
# /sys/bus/pci; bin/ (the fakes) goes first on PATH. RUN_DIR must not exist yet: the run's own copies of the
# upper layers are made there, because two mounted overlays cannot share an upper layer, while /tmp and
# /var/log stay shared between concurrent runs of one host (the single-instance lock lives in /tmp).
#
# Each run has private mount, network and process-id namespaces, with a /proc of its own: the program sees
# only the run's processes, so it never signals a process of the machine or of another host. The first
# process of the namespace is sim/host_init.py, which runs the command, the card host's helper beside it
# (when HOST_DIR/bin/.card_host.py exists) and records what the command left running; when it ends, every
# process of the run ends.
#
# A user other than root reaches the program, the probe, the host's folders and the sanitizers' report
# folders wherever the checkout lies: a private folder on their way (a checkout under /root or under a
# folder made by mktemp -d) is shown inside the host with only the entries on the way.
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

# The folders the sanitizers' options name for their reports (log_path=FOLDER/NAME), one a line; a log_path
# without a slash names a stream.
sanitizer_report_dirs() {
    local variable options option
    for variable in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS; do
        IFS=: read -ra options <<<"${!variable:-}"
        for option in "${options[@]}"; do
            if [[ $option == log_path=*/* ]]; then dirname -- "${option#log_path=}"; fi
        done
    done
}

# Each host numbers its processes from 1, so processes of two runs often share an id, and with it the name
# of the report file a sanitizer makes from its log_path and the id: every run's reports are named after
# the run, in the same folders.
name_sanitizer_reports_after() {
    local tag=$1 variable options option renamed
    for variable in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LSAN_OPTIONS; do
        [[ -n ${!variable:-} ]] || continue
        IFS=: read -ra options <<<"${!variable}"
        renamed=()
        for option in "${options[@]}"; do
            if [[ $option == log_path=*/* ]]; then option+=".$tag"; fi
            renamed+=("$option")
        done
        export "$variable=$(IFS=:; echo "${renamed[*]}")"
    done
}

# What the command and the users it runs as must reach inside the host.
needed_paths() {
    printf '%s\n' "$host" "$run"
    [[ -z ${KORA_BINARY:-} ]] || printf '%s\n' "$KORA_BINARY"
    [[ -z ${KORA_CARD_PROBE:-} ]] || printf '%s\n' "$KORA_CARD_PROBE"
    [[ -z ${KORA_TESTDATA:-} ]] || printf '%s\n' "$KORA_TESTDATA"
    sanitizer_report_dirs
}

# Binds the directory or file held open on descriptor FD onto TARGET, which is made for it, and closes FD.
bind_held() {
    local fd=$1 target=$2
    if [[ -d /proc/self/fd/$fd ]]; then mkdir -p "$target"; else : >"$target"; fi
    mount --no-canonicalize --bind "/proc/self/fd/$fd" "$target" || fail "cannot keep $target visible"
    eval "exec $fd<&-"
}

# Opens FOLDER/ENTRY for each ENTRY on descriptors from 3 on and adds "FD:ENTRY" to the caller's array
# `held`: what a mount over FOLDER is about to hide stays reachable through them.
hold_entries() {
    local folder=$1 fd=3 entry
    shift
    for entry in "$@"; do
        [[ -n $entry ]] || continue
        eval "exec $fd<\"\$folder/\$entry\""
        held+=("$fd:$entry")
        fd=$((fd + 1))
    done
}

# A path that lies under /tmp would vanish behind the host's /tmp; its top directory is bound back into the
# new /tmp (an empty directory of that name appears in HOST_DIR/tmp). Needed when the build tree or a
# sanitizer report folder is in /tmp.
mount_tmp() {
    local path top
    local -A tops=()
    while IFS= read -r path; do
        [[ $path == /tmp/?* ]] || continue
        top=${path#/tmp/}
        tops[${top%%/*}]=1
    done < <(needed_paths)
    local held=() entry
    hold_entries /tmp "${!tops[@]}"
    mount --bind "$host/tmp" /tmp || fail "cannot bind $host/tmp on /tmp"
    for entry in "${held[@]}"; do bind_held "${entry%%:*}" "/tmp/${entry#*:}"; done
}

# Whether users other than the folder's owner and group are kept out of it.
is_private() {
    local mode
    mode=$(stat -c '0%a' -- "$1") || return 1
    (((mode & 1) == 0))
}

# The private folders on the way to the needed paths, shallowest first, each with the entries below it on
# the way: "FOLDER<tab>/ENTRY/ENTRY/" a line.
private_steps() {
    local path parts folder entry slashes
    local -A below=()
    while IFS= read -r path; do
        [[ $path == /?* && -e $path ]] || continue
        IFS=/ read -ra parts <<<"${path#/}"
        folder=
        for entry in "${parts[@]}"; do
            [[ -n $entry ]] || continue
            if [[ -n $folder ]] && is_private "$folder" && [[ ${below[$folder]:-/} != *"/$entry/"* ]]; then
                below[$folder]=${below[$folder]:-/}$entry/
            fi
            folder+=/$entry
        done
    done < <(needed_paths)
    for folder in "${!below[@]}"; do
        slashes=${folder//[!\/]/}
        printf '%s\t%s\t%s\n' "${#slashes}" "$folder" "${below[$folder]}"
    done | sort -n | cut -f2-
}

# Shows each private folder on the way to a needed path as a stand-in open to every user that holds only
# the entries on the way, each bound from the real one: every user reaches what the runs need, and nothing
# else of the folder shows. The real folders stay as they are. Shallowest first: a deeper private folder is
# reached through the stand-ins above it.
open_private_folders() {
    local folder names entries count=0 stand_in held entry
    while IFS=$'\t' read -r folder names; do
        IFS=/ read -ra entries <<<"$names"
        stand_in=$run/work/stand_in.$((count += 1))
        mkdir -m 0755 "$stand_in"
        held=()
        hold_entries "$folder" "${entries[@]}"
        mount --bind "$stand_in" "$folder" || fail "cannot open the way through $folder"
        for entry in "${held[@]}"; do bind_held "${entry%%:*}" "$folder/${entry#*:}"; done
    done < <(private_steps)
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
    open_private_folders
    cd "$run"
    exec /usr/bin/python3 "$(dirname "$(realpath "$0")")/host_init.py" "$host" "$run" "$@"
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
name_sanitizer_reports_after "$(basename "$host").$(basename "$run")"
exec unshare --mount --net --pid --fork --mount-proc -- "$BASH" "$(realpath "$0")" --inside "$host" "$run" "$@"
