#!/usr/bin/env bash
# Installs what the tests need, builds the program and runs every test twice: in the release build,
# and in a debug build with the address and undefined-behaviour sanitizers (assertions on); then the
# tests that run threads once more under the thread sanitizer; the build that counts the bytes the
# passes move, once; on amd64, last, the engine's fast tests cross-built for arm64 and run under
# qemu. Every run goes on after a failing one; the last line is the total of all of them, and the
# exit status 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh tests
jobs=$(nproc)
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# Runs the tests of a build folder with ctest's further arguments, its report kept as name.
runtests() {
  local folder=$1 name=$2
  shift 2
  ctest --test-dir "$folder" -j "$jobs" --output-on-failure --no-tests=error \
    --output-junit "$reports/$name.xml" "$@" || true
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPHI_TESTS=ON
cmake --build build -j "$jobs"
runtests build release

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPHI_SANITIZE=ON -DPHI_TESTS=ON
cmake --build build-sanitize -j "$jobs"
runtests build-sanitize sanitize

cmake -S . -B build-threads -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHI_THREADSANITIZE=ON -DPHI_TESTS=ON
cmake --build build-threads --target phi_tests -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 runtests build-threads threads \
  -R '^(Threads\.|Transform\.(Products|Wrapped|Negacyclic)|RootDigits\.(EveryCount|Larger)|DecimalRoot\.|StoredPoints\.|StoredInTurn\.|BesideThread\.|CommandLine\.)'

runs="release sanitize threads"
# The build of bench/traffic.py, whose passes count the bytes they move, run once so that it keeps
# building and counting: where it fails, its run is reported as one that left no report.
python3 bench/traffic.py --places 100000 --threads 2 --build build-traffic >/dev/null || runs="$runs traffic"
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  # Statically linked (see cmake/aarch64-linux-gnu.cmake). The test of threads that cannot start
  # runs the test program afresh, which the emulator cannot without binfmt_misc.
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DPHI_BENCHMARKS=OFF
  cmake --build build-arm64 --target phi_tests -j "$jobs"
  runtests build-arm64 arm64 -E 'Threads\.ThreadsThatCannotStart' \
    -R '^(Threads\.|DigitNumbers\.|PhiEngine\.|Decimal\.|DecimalRoot\.|Transform\.PrimeCount|Recombination\.Garner|RootDigits\.(EveryCount|ForcedFaults|PhiFromRoot))'
  runs="$runs arm64"
fi

python3 - "$reports" $runs <<'PYTHON'
import pathlib
import sys
import xml.etree.ElementTree as tree

counts = {"passed": 0, "failed": 0, "skipped": 0}
for run in sys.argv[2:]:
    report = pathlib.Path(sys.argv[1], run + ".xml")
    if not report.exists():
        print(f"test: the {run} run left no report")
        counts["failed"] += 1
        continue
    for case in tree.parse(report).iter("testcase"):
        if case.get("status") == "fail" or case.find("failure") is not None:
            counts["failed"] += 1
        elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            counts["skipped"] += 1
        else:
            counts["passed"] += 1
print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped "
      f"(runs: {', '.join(sys.argv[2:])})")
sys.exit(1 if counts["failed"] else 0)
PYTHON
