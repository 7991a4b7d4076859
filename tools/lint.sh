#!/usr/bin/env bash
# The tree's static checks; each must find nothing:
#   format  clang-format --dry-run -Werror on every tracked C++ file
#   build   everything, tests and benchmarks included, with warnings as
#           errors, in build-lint/ (also gives the analysers their
#           compile_commands.json and the generated headers)
#   tidy    clang-tidy with the checks in .clang-tidy
#   clazy   clazy, the Qt-aware analyser, with the checks below
#   texts   lupdate finds the window's texts and has nothing to complain about
#
#   tools/lint.sh [--full] [STEP...]      default: all five, in this order
#
# Quick to run again: the build is incremental, and the analysers look only
# at the units whose preprocessed source or compile command changed since
# their last clean run (tools/lintcache.py); --full looks at every unit.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build-lint

full=false
steps=()
for arg in "$@"; do
    case "$arg" in
        --full) full=true ;;
        format | build | tidy | clazy | texts) steps+=("$arg") ;;
        *) echo "usage: tools/lint.sh [--full] [format|build|tidy|clazy|texts]..." >&2; exit 2 ;;
    esac
done
[ ${#steps[@]} -gt 0 ] || steps=(format build tidy clazy texts)

# shellcheck source=tools/progress.sh
. "$top/tools/progress.sh"
verdictOnExit lint

# The analysers and formatter, and what the benchmarks build against. Qt
# Charts' CMake package also needs Qt's OpenGL and xkbcommon development
# packages, which qt6-charts-dev does not pull in; the frame benchmark's
# instruction counts include valgrind's callgrind.h.
"$top/tools/setup.sh" git clang-format clang-tidy clazy qt6-l10n-tools python3 \
    libqcustomplot-dev qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev valgrind

# Only the project's own files: not the generated moc, uic and rcc output in
# the build folder, not Qt's or the benchmark peers' headers.
ours="^$top/(feed|plot|app|tools|tests|bench|agent)/"
# clang warns about Qt's own QTEST_MAIN macros under -Wpedantic; gcc does not.
quiet_qt=-Wno-gnu-zero-variadic-macro-arguments
# GCC compiles the agent with -mgeneral-regs-only, which proves it free of
# floating point; clang takes the same flag to refuse the long double
# declarations in libstdc++'s headers, so the analysers get the x87 and SSE
# registers back (later flags win).
registers=(-m80387 -msse2)

# clazy: level 1, which has range-loop-detach, detaching-temporary and the
# connect checks, and from level 2 and the manual set those that fit.
# Left out with their reason:
#   ctor-missing-parent-argument: the main window's constructor takes no
#     parent by design, and QtTest objects never have one;
#   qstring-allocations: it asks for QStringLiteral around every literal,
#     the same churn as QT_NO_CAST_FROM_ASCII (see CMakeLists.txt);
#   missing-qobject-macro: test widgets that only override an event handler
#     need no meta-object;
#   function-args-by-value, rule-of-three: only in test helpers, where the
#     reference costs nothing measurable and the guard is never copied;
#   reserve-candidates, container-inside-loop: lists of a few dozen points.
clazy_checks=level1
clazy_checks+=,base-class-event,copyable-polymorphic,function-args-by-ref,implicit-casts,missing-typeinfo
clazy_checks+=,old-style-connect,returning-void-expression,static-pmf,virtual-call-ctor,global-const-char-pointer
clazy_checks+=,tr-non-literal,detaching-member,assert-with-side-effects,isempty-vs-count,unneeded-cast
clazy_checks+=,qhash-with-char-pointer-key,heap-allocated-small-trivial-type,use-arrow-operator-instead-of-data

# Prints the units an analyser has to look at; its salt names the tool and
# its configuration, so a change to either looks at everything again.
pending()
{
    local stamps=$dir/lint-$1.stamps
    $full && rm -f "$stamps"
    python3 "$top/tools/lintcache.py" pending "$dir" "$top" "$stamps" "$2" "$dir/lint-digests.json"
}
record()
{
    python3 "$top/tools/lintcache.py" record "$dir/lint-$1.stamps"
}

# The sources are hashed once a run, after the build step has made them.
rm -f "$dir/lint-digests.json"

for step in "${steps[@]}"; do
    echo "lint: $step"
    # Each step's lines, its messages among them, pass through heartbeat,
    # which speaks up whenever the step has said nothing for 7 s.
    {
    case "$step" in
    format)
        git -C "$top" ls-files -z '*.cpp' '*.h' | (cd "$top" && xargs -0 clang-format --dry-run -Werror)
        ;;
    build)
        "$top/tools/build.sh" "$dir" -DBUILD_TESTING=ON -DTOBRIX_BENCH=ON \
            -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
        ;;
    tidy)
        mapfile -t units < <(pending tidy "$(clang-tidy --version) $(cat "$top/.clang-tidy")")
        echo "lint: clang-tidy on ${#units[@]} units"
        done=0
        if [ ${#units[@]} -gt 0 ]; then
            # run-clang-tidy prints each unit's whole command line; a count
            # and the unit's name say as much, and its findings follow them.
            # Unbuffered, or Python holds its lines back until it has a
            # pipe's worth: minutes of silence, then a burst.
            PYTHONUNBUFFERED=1 run-clang-tidy -quiet -j2 -p "$dir" -header-filter="$ours" -extra-arg="$quiet_qt" \
                "${registers[@]/#/-extra-arg=}" "${units[@]}" \
                2> >(grep -v '^[0-9]* warnings\? generated\.$' >&2) \
                | while IFS= read -r line; do
                    # A read loop, not awk: Debian's awk (mawk) reads a pipe
                    # in blocks and held these lines back for minutes.
                    case $line in
                    clang-tidy\ * | clang-tidy-[0-9]*\ *)
                        unit=${line##* }
                        echo "lint: clang-tidy $((++done))/${#units[@]} ${unit#"$top"/}"
                        ;;
                    *) printf '%s\n' "$line" ;;
                    esac
                done
        fi
        record tidy
        ;;
    clazy)
        mapfile -t units < <(pending clazy "$(clazy-standalone --version) $clazy_checks")
        echo "lint: clazy on ${#units[@]} units"
        if [ ${#units[@]} -gt 0 ]; then
            # One line a batch of four units, so that minutes of analysis
            # are not silent.
            export LINT_TOP=$top LINT_DIR=$dir LINT_CHECKS=$clazy_checks LINT_OURS=$ours LINT_QUIET=$quiet_qt \
                LINT_REGISTERS="${registers[*]}"
            printf '%s\0' "${units[@]}" | xargs -0 -n 4 -P 2 sh -c '
                names=""
                for unit; do names="$names ${unit#"$LINT_TOP"/}"; done
                echo "lint: clazy$names"
                exec clazy-standalone -p "$LINT_DIR" --checks="$LINT_CHECKS" --header-filter="$LINT_OURS" \
                    --ignore-dirs="^$LINT_DIR/" --extra-arg="$LINT_QUIET" --extra-arg=-Werror \
                    $(for r in $LINT_REGISTERS; do printf " --extra-arg=%s" "$r"; done) "$@"' sh
        fi
        record clazy
        ;;
    texts)
        # The window's texts built in code go through windowText(); each must
        # be marked where it is written, or lupdate cannot see it.
        if grep -n 'windowText("' "$top"/app/*.cpp; then
            echo "lint: mark these texts with QT_TRANSLATE_NOOP" >&2
            exit 1
        fi
        scratch=$(mktemp -d)
        trap 'rm -rf "$scratch"' EXIT
        /usr/lib/qt6/bin/lupdate -silent "$top/app" -ts "$scratch/texts.ts" 2>"$scratch/log" \
            || { cat "$scratch/log" >&2; exit 1; }
        # Any message at all is a text lupdate could not take.
        if [ -s "$scratch/log" ]; then
            cat "$scratch/log" >&2
            exit 1
        fi
        # The texts built in code are in the form's context, beside its own.
        python3 - "$scratch/texts.ts" <<'PY'
import sys
import xml.etree.ElementTree as tree
window = {m.findtext("source") for c in tree.parse(sys.argv[1]).getroot()
          if c.findtext("name") == "MainWindow" for m in c.iter("message")}
wanted = {"Download", "Upload", "%1 MiB", "%1 Tage, %2:%3:%4", "unbekannt", "&Beenden"}
missing = sorted(wanted - window)
if missing:
    sys.exit("lint: lupdate does not see these window texts: " + ", ".join(missing))
PY
        ;;
    esac
    } 2>&1 | heartbeat "lint: $step"
done
echo "lint: all clean (${steps[*]}) in $SECONDS s"
