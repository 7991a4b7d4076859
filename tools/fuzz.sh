#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and fuzzes them
# for the given number of seconds in all (default 60), split among them:
#   fuzz_routerstatus       the status datagram decoder (half of the time)
#   fuzz_agent_statefile    the agent's state file reader
#   fuzz_agent_outagelog    its outage log reader, into the table and JSON
#   fuzz_agent_procnetdev   its /proc/net/dev reader
#   fuzz_agent_rtnetlink    its routing netlink reader (links, counters)
#   fuzz_agent_nl80211      its nl80211 readers (interface, stations, survey)
#   fuzz_agent_upnp         a UPnP gateway's answers into its report
# The committed seeds stay as they are: fuzz/corpus/ for the decoder and
# fuzz/corpus-<name>/ for fuzz_agent_<name>, where replies captured from a
# real kernel go as they are. What the fuzzer finds goes to
# build-fuzz/corpus-<target>/, and a crashing input to build-fuzz/artifacts/.
#   tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
dir=$top/build-fuzz
agentTargets=(statefile outagelog procnetdev rtnetlink nl80211 upnp)
# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
verdictOnExit fuzz
step=build
# clang and its libFuzzer runtime, and the symbolizer for readable stacks.
"$top/tools/setup.sh" clang-14 libclang-rt-14-dev llvm-14
echo "fuzz: building the targets with clang 14 in ${dir#"$top"/}/"
cmake -S "$top/fuzz" -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 --log-level=WARNING 2>&1 | heartbeat "fuzz: configuring"
cmake --build "$dir" -j2 2>&1 | heartbeat "fuzz: building"
mkdir -p "$dir/artifacts"

# A quarantine of 64 MiB (not 256) keeps the fuzzer's memory flat over long
# runs; each input's objects are freed within the run, where it still
# catches any use after free.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:quarantine_size_mb=64
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

# fuzz TARGET SECONDS MAX-LEN SEEDS: libFuzzer's own lines go to the
# target's log; shown are its progress every 7 s and, at the end, what it
# says beyond its per-input lines and the dictionary it recommends.
status=0
findings=()
fuzz() {
    local target=$1 time=$2 maxLen=$3 seeds=$4 log=$dir/$1.log
    mkdir -p "$dir/corpus-$target"
    echo "fuzz: $target for $time s"
    local result=0 start=$SECONDS next=$((SECONDS + 7))
    "$dir/$target" -max_len="$maxLen" -use_value_profile=1 -max_total_time="$time" -print_final_stats=1 \
        -artifact_prefix="$dir/artifacts/$target-" "$dir/corpus-$target" "$seeds" >"$log" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        if [ "$SECONDS" -ge "$next" ]; then
            next=$((SECONDS + 7))
            # The newest status line: "#RUNS ... cov: N ft: N corp: N/SIZE ... exec/s: N".
            local last
            last=$(grep -aoE '^#[0-9]+.*cov: [0-9]+.*exec/s: [0-9]+' "$log" | tail -n 1 || true)
            echo "fuzz: $target, $((SECONDS - start)) of $time s${last:+: ${last%%[[:space:]]*} runs, $(grep -oE 'cov: [0-9]+' <<<"$last")}"
        fi
    done
    wait "$pid" || result=$?
    grep -avE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$log" \
        | sed '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d' || true
    if [ "$result" != 0 ]; then
        status=$result
        findings+=("$target")
    fi
}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_routerstatus "${agentTargets[@]/#/fuzz_agent_}")
# The decoder, the part that faces the network, gets half of the time when
# all run; the agent's parsers share the rest.
step=fuzzing
for target in "${targets[@]}"; do
    share=$((seconds / ${#targets[@]}))
    if [ ${#targets[@]} -gt 1 ]; then
        [ "$target" = fuzz_routerstatus ] && share=$((seconds / 2)) || share=$((seconds / 2 / (${#targets[@]} - 1)))
    fi
    [ "$share" -ge 1 ] || share=1
    case $target in
    # Anything longer than 149 bytes is rejected by its length alone; 512
    # leaves room for that without wasting runs on long inputs. The value
    # profile lets the fuzzer close in on the compared bytes (tag, lengths)
    # one bit at a time.
    fuzz_routerstatus) fuzz "$target" "$share" 512 "$top/fuzz/corpus" ;;
    # The agent reads routing netlink into 1 KiB; a state file is a few
    # hundred bytes, and longer ones are refused by their length; an
    # nl80211 stream of several replies needs more room.
    fuzz_agent_nl80211) fuzz "$target" "$share" 2048 "$top/fuzz/corpus-nl80211" ;;
    # A poll's replies are about 1.8 KiB from miniupnpd: room for two polls
    # and the description's services, whose seeds are cut to what counts.
    fuzz_agent_upnp) fuzz "$target" "$share" 4096 "$top/fuzz/corpus-upnp" ;;
    fuzz_agent_*) fuzz "$target" "$share" 1024 "$top/fuzz/corpus-${target#fuzz_agent_}" ;;
    *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
    esac
done
step=""
if [ "$status" -ne 0 ]; then
    echo "fuzz: FAILED: ${findings[*]} found an input that fails (in ${dir#"$top"/}/artifacts/, details above)" >&2
    exit "$status"
fi
echo "fuzz: ${#targets[@]} targets, $seconds s in all, nothing found"
