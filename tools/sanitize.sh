#!/usr/bin/env bash
# Builds everything the top-level CMake builds with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the whole test suite
# there. The first report of either stops the test that made it, which then
# fails. Leaks that lie wholly inside system libraries are suppressed by
# tools/lsan.supp, which says why for each; a report in this project's own
# code is a fault to fix, never to suppress.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-asan
"$top/tools/setup.sh"

flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
"$top/tools/build.sh" "$dir" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="-O1 $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$top/tools/lsan.supp:print_suppressions=0
cd "$dir"
# In a network namespace of their own, as in tools/test.sh. The desktop
# checks look at the window from outside; tools/test.sh runs them on the
# plain build.
"$top/tools/private-net.sh" sanitize ctest --output-on-failure -j2 -LE desktop
