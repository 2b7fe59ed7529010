#!/usr/bin/env bash
# Installs what the tests need, builds the program and runs every test twice: in the release build,
# and in a debug build with the address and undefined-behaviour sanitizers (assertions on); then the
# tests that run threads once more under the thread sanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh tests
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPHI_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPHI_SANITIZE=ON -DPHI_TESTS=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build-threads -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHI_THREADSANITIZE=ON -DPHI_TESTS=ON
cmake --build build-threads --target phi_tests -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 build-threads/tests/phi_tests \
  --gtest_filter='Transform.Products*:Transform.Wrapped*:Transform.Second*:RootDigits.EveryCount*:RootDigits.Larger*:DecimalRoot.*:CommandLine.*'
