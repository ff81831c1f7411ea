#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# The repository stands on its own: nothing that builds or tests it may reach
# for a folder beside it; only documents may name one. (The pattern is split
# so that this line does not match itself.)
outside="\.\./""shared"
if grep -rnIE "$outside" . --exclude-dir=.git --exclude-dir='build*' --exclude='*.md'; then
  echo "test.sh: the lines above reach outside the repository; tests/data is where test data lives" >&2
  exit 1
fi
scripts/setup.sh
# JOBS=N sets the build's parallelism (default: the core count).
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Timed tests (time limits, paced streams) share the cores: at most four at once.
test_jobs=$(( jobs < 4 ? jobs : 4 ))
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$test_jobs"
scripts/windows.sh
packaging/check.sh  # every package built, installed with its ecosystem's tool, and used
# The C/C++ suites again under AddressSanitizer with UndefinedBehaviorSanitizer,
# and the threaded tests under ThreadSanitizer. The Java suite runs in an
# uninstrumented JVM and the installed-package test links plain programs
# against the libraries, so both stay out of the sanitizer runs.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$test_jobs" -LE 'java|install'
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$test_jobs" -L threaded
