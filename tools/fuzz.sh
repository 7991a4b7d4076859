#!/usr/bin/env bash
# Builds the libFuzzer target of the status datagram decoder with clang into
# build-fuzz/ and fuzzes it for the given number of seconds (default 60).
# The committed seeds in fuzz/corpus/ stay as they are; what the fuzzer finds
# goes to build-fuzz/corpus/, and a crashing input to build-fuzz/artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=$top/build-fuzz
# clang and its libFuzzer runtime, and the symbolizer for readable stacks.
"$top/tools/setup.sh" clang-14 libclang-rt-14-dev llvm-14
cmake -S "$top/fuzz" -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$dir" -j2
mkdir -p "$dir/corpus" "$dir/artifacts"

# A quarantine of 64 MiB (not 256) keeps the fuzzer's memory flat over long
# runs; each input's objects are freed within the run, where it still
# catches any use after free.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
# Anything longer than 149 bytes is rejected by its length alone; 512 leaves
# room for that without wasting runs on long inputs. The value profile lets
# the fuzzer close in on the compared bytes (tag, lengths) one bit at a time.
# The per-input progress lines are left out of what is shown.
status=0
"$dir/fuzz_routerstatus" -max_len=512 -use_value_profile=1 -max_total_time="$seconds" \
    -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$top/fuzz/corpus" >"$dir/fuzz.log" 2>&1 \
    || status=$?
grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$dir/fuzz.log" || true
exit "$status"
