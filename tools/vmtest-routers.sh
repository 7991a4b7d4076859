#!/usr/bin/env bash
# The router builds of tobrix-agent in tools/vmtest.sh's machine, each in
# Debian's kernel of its architecture with that architecture's hostapd,
# wpa_supplicant, iw and ip: aarch64, armv7, armv5 (in the armv7 machine:
# Debian has no kernel for a board QEMU emulates with an ARMv5 CPU) and
# mipsel (Malta, a 24Kc without FPU). Then row by row against the x86-64 run:
# the same cases and fields in the same order, the same verdicts, and the
# same agent's values for every field but the byte totals (the frames a
# machine exchanged in its own time). Prints the columns side by side and
# each agent's peak resident memory while it sends; fails if a machine
# fails, a row differs, or a static router build needs more than 1 MB
# (1024 kB). Big-endian MIPS has no machine: Debian 12 has no kernel for it,
# so its build is proven under qemu-user only (tools/routertest.sh).
#
#   tools/vmtest-routers.sh               every machine against the rows of
#                                         the last tools/vmtest.sh, run
#                                         first if it has none newer than the
#                                         cases
#   tools/vmtest-routers.sh aarch64 mipsel
#                                         only these
#
# The agents are build-routers/MACHINE/tobrix-agent
# (tools/build-routers.sh), or what VMTEST_AGENT_AARCH64,
# VMTEST_AGENT_ARMV7, VMTEST_AGENT_ARMV5 and VMTEST_AGENT_MIPSEL name
# ("cross": a dynamic glibc build with Debian's cross compiler, which the
# memory budget does not bind).
# Takes 2-5 minutes a machine under TCG on two cores, and a minute more on
# the first run of a kernel for the downloads.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${VMTEST_DIR:-$top/build-vm}
machines=("$@")
[ ${#machines[@]} -gt 0 ] || machines=(aarch64 armv7 armv5 mipsel)
budget=1024 # kB of VmHWM for a static build
started=$(date +%s)

if [ ! -s "$dir/rows.tsv" ] || [ "$top/tests/agent/vm/init.sh" -nt "$dir/rows.tsv" ]; then
    echo "vmtest-routers: no x86-64 rows newer than the cases: running tools/vmtest.sh first"
    "$top/tools/vmtest.sh"
fi

failed=()
for machine in "${machines[@]}"; do
    echo "vmtest-routers: $machine"
    "$top/tools/vmtest.sh" "$machine" || failed+=("$machine: its own rows")
done

# One table: the case and field, then each machine's agent value and
# verdict, and whether the row agrees with x86-64's.
files=("$dir/rows.tsv")
names=(x86-64)
for machine in "${machines[@]}"; do
    if [ -s "$dir/$machine/rows.tsv" ]; then
        files+=("$dir/$machine/rows.tsv")
        names+=("$machine")
    else
        failed+=("$machine: no rows")
    fi
done
table=$(
    awk -F'\t' -v names="${names[*]}" '
        BEGIN { count = split(names, name, " ") }
        FNR == 1 { file++ }
        {
            rows[file] = FNR
            key[file, FNR] = $1 "\t" $2
            value[file, FNR] = $3
            verdict[file, FNR] = $5
        }
        END {
            printf "%-20s %-13s", "case", "field"
            for (m = 1; m <= count; m++) printf " %-24s", name[m]
            printf "\n"
            most = 0
            for (m = 1; m <= count; m++) if (rows[m] > most) most = rows[m]
            bad = 0
            for (r = 1; r <= most; r++) {
                split(key[1, r], k, "\t")
                same = "same"
                for (m = 2; m <= count; m++) {
                    if (key[m, r] != key[1, r]) same = "DIFFERENT ROW"
                    else if (verdict[m, r] != verdict[1, r]) same = "DIFFERENT VERDICT"
                    else if (k[2] !~ /^total(tx|rx)bytes$/ && value[m, r] != value[1, r]) same = "DIFFERENT VALUE"
                }
                if (same != "same") bad++
                printf "%-20s %-13s", k[1], k[2]
                for (m = 1; m <= count; m++) {
                    if (r > rows[m]) shown = "(no row)"
                    else shown = value[m, r] " " (verdict[m, r] == "ok" ? "ok" : "FAIL")
                    printf " %-24s", shown
                }
                printf " %s\n", same
            }
            printf "@@differ %d of %d\n", bad, most
        }' "${files[@]}"
)
grep -v '^@@differ' <<<"$table"
read -r _ differ _ total <<<"$(grep '^@@differ' <<<"$table")"
[ "$differ" -eq 0 ] || failed+=("$differ of $total rows differ from x86-64's")

# The peak resident memory of each agent, and the budget of a static build.
for machine in "${machines[@]}"; do
    read -r rss linking <"$dir/$machine/rss" 2>/dev/null || rss=
    if [ -z "$rss" ]; then
        echo "vmtest-routers: $machine: no resident memory measured"
        failed+=("$machine: no resident memory measured")
    elif [ "$linking" != static ]; then
        echo "vmtest-routers: $machine: peak resident memory $rss kB (a $linking build: the $budget kB budget binds the static one)"
    elif [ "$rss" -le "$budget" ]; then
        echo "vmtest-routers: $machine: peak resident memory $rss kB (static, within $budget kB)"
    else
        echo "vmtest-routers: $machine: peak resident memory $rss kB (static, above $budget kB)"
        failed+=("$machine: $rss kB resident, above $budget kB")
    fi
done
if read -r rss linking <"$dir/rss" 2>/dev/null; then
    echo "vmtest-routers: x86-64: peak resident memory $rss kB ($linking)"
fi

echo "vmtest-routers: took $(($(date +%s) - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
    printf 'vmtest-routers: FAIL: %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "vmtest-routers: all $total rows agree on x86-64 and ${machines[*]}"
