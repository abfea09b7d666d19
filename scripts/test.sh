#!/usr/bin/env bash
# The whole test suite: installs what it needs, checks the format, builds the program, runs the unit and
# end-to-end tests, runs them again in a tree built with AddressSanitizer and UndefinedBehaviorSanitizer and
# in one built with ThreadSanitizer (the program inside the simulated hosts included), builds everything in
# Release (the optimiser's warnings differ) with a short benchmark run, and gives each fuzz target a short
# run. Warnings are errors in every build made here, and any sanitizer report fails the suite.
#
# The builds take the processors one after another, the sanitized ones first since their tests take
# longest. Each tree's tests start as soon as it is built and run beside the builds that follow: they mostly
# wait on simulated cards and the mock BMC. The fuzz targets run side by side once the last build is done.
# The tests run at a higher priority than the builds and the fuzzing (for root; others run them at the
# usual one), so that a test gets a processor when it needs one. Each step writes its output into
# build-logs/STEP.log; a step that fails has its log printed with a line that names it, the steps that do
# not need it go on, and the command fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${KORA_FUZZ_SECONDS:-60}
logs=$PWD/build-logs
rm -rf "$logs"
mkdir -p "$logs"

declare -A step_pids step_statuses
steps=()  # in the order they were started or skipped

# SECONDS as minutes and seconds: "4m07s".
minutes() {
  printf '%dm%02ds' $(($1 / 60)) $(($1 % 60))
}

# Prints one step's result; a failed step's log comes first. One step at a time, so that two steps that end
# together do not mix their lines.
report_step() {
  local step=$1 status=$2 started=$3
  {
    flock 9
    if ((status == 0)); then
      echo "== $step: passed in $(minutes $((SECONDS - started))) (at $(minutes "$SECONDS"))"
    else
      cat "$logs/$step.log"
      echo "== $step: FAILED with status $status after $(minutes $((SECONDS - started))) (log: $logs/$step.log)"
    fi
  } 9>>"$logs/.report.lock"
}

# Starts STEP: the command that follows, in the background, with its output in build-logs/STEP.log.
start_step() {
  local step=$1
  shift
  echo "== $step: started (at $(minutes "$SECONDS"))"
  steps+=("$step")
  {
    started=$SECONDS
    status=0
    "$@" >"$logs/$step.log" 2>&1 &
    wait $! || status=$?
    report_step "$step" "$status" "$started"
    exit "$status"
  } &
  step_pids[$step]=$!
}

# Waits for STEP to end, once; true when it passed.
step_passed() {
  local step=$1
  if [ -z "${step_statuses[$step]:-}" ]; then
    step_statuses[$step]=0
    wait "${step_pids[$step]}" || step_statuses[$step]=$?
  fi
  [ "${step_statuses[$step]}" = 0 ]
}

# Starts STEP (the command that follows) once the step NEEDED has passed; when NEEDED failed, STEP does
# not run and fails with it.
start_after() {
  local needed=$1 step=$2
  shift 2
  if step_passed "$needed"; then
    start_step "$step" "$@"
  else
    echo "== $step: not run, since $needed failed"
    steps+=("$step")
    step_statuses[$step]=skipped
  fi
}

format_check() {
  git ls-files -z '*.cpp' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror
}

# Configures the tree DIR with the options up to "--" and builds the targets after it (all when none).
build_tree() {
  local dir=$1 options=()
  shift
  while (($#)) && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  (($#)) && shift
  cmake -S . -B "$dir" "${options[@]}"
  if (($#)); then
    cmake --build "$dir" -j"$jobs" --target "$@"
  else
    cmake --build "$dir" -j"$jobs"
  fi
}

sanitized_build() {
  local dir=$1 build_type=$2 sanitizer=$3
  build_tree "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DKORA_SANITIZE="$sanitizer" -DKORA_BUILD_BENCH=OFF \
    -DKORA_WERROR=ON -- unit_tests e2e_tests
}

# ctest at the tests' priority: above the builds' and the fuzzing's.
tests_ctest() {
  nice -n -5 ctest "$@"
}

plain_suite() {
  tests_ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
}

# Where the sanitized processes of one suite leave their reports: a new folder in /tmp, open to every user
# with the sticky bit as /tmp is. Some runs in the simulated hosts are another user's, and a report its
# process could not write would be lost; the build tree will not do, since a parent of the checkout may be
# private (a clone under /root, or under a folder made by mktemp -d) and that user could not reach it there.
# Each suite has its own, since they run at the same time.
new_report_folder() {
  local folder
  folder=$(mktemp -d /tmp/kora-sanitizer-reports.XXXXXX)
  chmod 1777 "$folder"
  echo "$folder"
}

# Runs the unit and end-to-end tests in the sanitized tree DIR. Every sanitized process writes its reports
# into the folder $reports (the variables reach the program through the simulated host), and any report
# fails the step, also one from a run whose test did not look at how the program ended. The reports are
# shown, and the folder removed, once the step is over. The mock BMC's self-test runs no program code.
sanitized_suite() {
  local dir=$1 status=0
  tests_ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -E '^mock_bmc_selftest$' || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/*
    status=1
  fi
  rm -rf "$reports"
  return "$status"
}

asan_suite() {
  reports=$(new_report_folder)
  # libfaketime, which some end-to-end tests preload into the program, comes before the sanitizer's runtime.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:log_path=$reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1:log_path=$reports/ubsan" \
    sanitized_suite build-asan
}

tsan_suite() {
  reports=$(new_report_folder)
  TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp:log_path=$reports/tsan" \
    sanitized_suite build-tsan
}

# A few iterations of each, on the small package only: this shows that they run, not what they measure.
# A benchmark that fails reports "ERROR OCCURRED" but leaves the exit status at 0.
smoke_bench() {
  local name=$1
  shift
  "./build-release/bench/$name" --benchmark_min_time=0.01 "$@" >"build-release/$name.log" 2>&1 \
    && ! grep -q "ERROR OCCURRED" "build-release/$name.log" \
    || { cat "build-release/$name.log"; return 1; }
  echo "$name: ran"
}

bench_smoke() {
  smoke_bench runner_bench
  smoke_bench pldm_bench --benchmark_filter='/MiB:4/'
}

fuzz_targets=()
for src in fuzz/*.cpp; do
  if [ -e "$src" ]; then fuzz_targets+=("$(basename "$src" .cpp)"); fi
done

fuzz_build() {
  build_tree build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORA_BUILD_FUZZ=ON \
    -DKORA_BUILD_TESTS=OFF -DKORA_BUILD_BENCH=OFF -- "${fuzz_targets[@]}"
}

# One fuzz target for $fuzz_seconds, from its corpus and dictionary.
fuzz_run() {
  local name=$1 base
  # Not local: the trap runs when the step ends, after this function has returned.
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  base=${name%_fuzz}
  [ -d "fuzz/corpus/$base" ] && cp -r "fuzz/corpus/$base"/. "$corpus"/
  # The PLDM reader starts from the shared sample packages.
  [ "$base" = pldm_parser ] && cp ../shared/testdata/pldm/*.fwpkg "$corpus"/
  # The BMC replies start from the DMTF examples, each behind the byte that picks every reader in turn.
  if [ "$base" = redfish_replies ]; then
    for example in ../shared/testdata/redfish/examples/*.json; do
      for reader in 0 1 2 3 4 5 6 7 8 9; do
        { printf "\\$(printf %03o "$reader")"; cat "$example"; } >"$corpus/$reader-$(basename "$example")"
      done
    done
  fi
  local dict=()
  [ -f "fuzz/$base.dict" ] && dict=(-dict="fuzz/$base.dict")
  ./build-fuzz/fuzz/"$name" -max_total_time="$fuzz_seconds" -max_len=65536 "${dict[@]}" "$corpus" \
    >"build-fuzz/$name.log" 2>&1 \
    || { tail -n 40 "build-fuzz/$name.log"; return 1; }
  echo "$name: no failure in ${fuzz_seconds}s"
}

start_step setup bash scripts/setup.sh
step_passed setup || exit 1
start_step format format_check

# Each build waits for the one before it; what a tree is built for starts once it is built.
start_step asan-build sanitized_build build-asan Debug address
start_after asan-build asan-tests asan_suite
start_step tsan-build sanitized_build build-tsan RelWithDebInfo thread
start_after tsan-build tsan-tests tsan_suite
start_step plain-build build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORA_WERROR=ON
start_after plain-build plain-tests plain_suite
start_step release-build build_tree build-release -DCMAKE_BUILD_TYPE=Release -DKORA_WERROR=ON
start_after release-build bench bench_smoke
if ((${#fuzz_targets[@]})); then
  start_step fuzz-build fuzz_build
  for name in "${fuzz_targets[@]}"; do start_after fuzz-build "fuzz-$name" fuzz_run "$name"; done
fi

for step in "${steps[@]}"; do step_passed "$step" || true; done
status=0
for step in "${steps[@]}"; do
  case ${step_statuses[$step]} in
    0) ;;
    skipped) echo "== NOT RUN: $step" && status=1 ;;
    *) echo "== FAILED: $step" && status=1 ;;
  esac
done
((status)) || echo "== every step passed in $(minutes "$SECONDS")"
exit "$status"
