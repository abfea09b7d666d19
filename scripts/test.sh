#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds the program, runs the unit and end-to-end tests,
# then rebuilds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit and end-to-end tests
# under them (the program inside the simulated hosts included), rebuilds with ThreadSanitizer and runs them
# once more, builds everything in Release (the optimiser's warnings differ) with a short benchmark run, and
# gives each fuzz target a short run. Warnings are errors in every build made here, and any sanitizer
# report fails the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${KORA_FUZZ_SECONDS:-60}

bash scripts/setup.sh

echo "== format check"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORA_WERROR=ON >/dev/null
cmake --build build -j"$jobs"

echo "== unit and end-to-end tests"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

# Where the sanitized processes of one suite leave their reports: a new folder in /tmp, open to every user
# with the sticky bit as /tmp is. Some runs in the simulated hosts are another user's, and a report its
# process could not write would be lost; the build tree will not do, since a parent of the checkout may be
# private (a clone under /root, or under a folder made by mktemp -d) and that user could not reach it there.
new_report_folder() {
  local folder
  folder=$(mktemp -d /tmp/kora-sanitizer-reports.XXXXXX)
  chmod 1777 "$folder"
  echo "$folder"
}

# Builds the unit and end-to-end tests in the sanitized tree DIR and runs them there. Every sanitized process
# writes its reports into the folder $reports (the variables reach the program through the simulated host),
# and any report fails the step, also one from a run whose test did not look at how the program ended. The
# reports are shown, and the folder removed, once the step is over. The mock BMC's self-test runs no
# program code.
sanitized_suite() {
  local dir=$1 build_type=$2 sanitizer=$3 status=0
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$build_type" -DKORA_SANITIZE="$sanitizer" -DKORA_BUILD_BENCH=OFF \
    -DKORA_WERROR=ON >/dev/null
  cmake --build "$dir" -j"$jobs" --target unit_tests e2e_tests
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 -E '^mock_bmc_selftest$' || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/*
    status=1
  fi
  rm -rf "$reports"
  return "$status"
}

echo "== unit and end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer"
reports=$(new_report_folder)
# libfaketime, which some end-to-end tests preload into the program, comes before the sanitizer's runtime.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1:log_path=$reports/ubsan" \
  sanitized_suite build-asan Debug address

echo "== unit and end-to-end tests under ThreadSanitizer"
reports=$(new_report_folder)
TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tests/tsan.supp:log_path=$reports/tsan" \
  sanitized_suite build-tsan RelWithDebInfo thread

echo "== Release build and benchmark smoke run"
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKORA_WERROR=ON >/dev/null
cmake --build build-release -j"$jobs"
# A few iterations of each, on the small package only: this shows that they run, not what they measure.
# A benchmark that fails reports "ERROR OCCURRED" but leaves the exit status at 0.
smoke_bench() {
  local name=$1
  shift
  "./build-release/bench/$name" --benchmark_min_time=0.01 "$@" >"build-release/$name.log" 2>&1 \
    && ! grep -q "ERROR OCCURRED" "build-release/$name.log" \
    || { cat "build-release/$name.log"; exit 1; }
  echo "$name: ran"
}
smoke_bench runner_bench
smoke_bench pldm_bench --benchmark_filter='/MiB:4/'

if compgen -G "fuzz/*.cpp" >/dev/null; then
  echo "== fuzz targets (${fuzz_seconds}s each)"
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORA_BUILD_FUZZ=ON -DKORA_BUILD_TESTS=OFF -DKORA_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs"
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    corpus=$(mktemp -d)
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
    dict=()
    [ -f "fuzz/$base.dict" ] && dict=(-dict="fuzz/$base.dict")
    ./build-fuzz/fuzz/"$name" -max_total_time="$fuzz_seconds" -max_len=65536 "${dict[@]}" "$corpus" \
      >"build-fuzz/$name.log" 2>&1 \
      || { tail -n 40 "build-fuzz/$name.log"; rm -rf "$corpus"; exit 1; }
    rm -rf "$corpus"
    echo "$name: no failure in ${fuzz_seconds}s"
  done
fi
