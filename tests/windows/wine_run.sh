#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest, or lists its tests for
# CTest at build time. Either way the program is judged by what GoogleTest
# prints, not by how Wine ends it: now and then Wine fails to start a program
# (no output, status 1), and now and then it never ends a process whose
# program has finished. A start failure is tried again; a process that stays
# after its summary is stopped and judged by that summary. A test that fails,
# crashes or hangs fails as it would on Windows.
#
#   wine_run.sh run <wine64> <prefix> <log> <program> [arguments...]
#       runs the program once (status 0: its tests passed);
#   wine_run.sh list <wine64> <prefix> <log> <program> <ctest file> <stamp> [test properties...]
#       writes <ctest file>, which adds each test of the program to CTest
#       (run through this script) with the given properties, and <stamp>;
#       when no list can be had, the CTest file adds one failing test that
#       says why, and <stamp> is not written, so the next build tries again;
#   wine_run.sh unlisted <program> <reason file>
#       that failing test.
# <prefix> is the Wine prefix (created when missing), <log> a file to which
# every retried start and every stopped process is added, one line each.
# Bounds (seconds): NELU_WINE_START_SECONDS (30) until the program's first
# GoogleTest line, NELU_WINE_RUN_SECONDS (200) for the whole run,
# NELU_WINE_EXIT_SECONDS (10) for the process to end after the summary;
# NELU_WINE_ATTEMPTS (3) starts.
set -uo pipefail
# The whole script is read before it runs (one brace group), so that editing
# it during a CTest run cannot break the tests that are running.
{
start_bound=${NELU_WINE_START_SECONDS:-30}
run_bound=${NELU_WINE_RUN_SECONDS:-200}
exit_grace=${NELU_WINE_EXIT_SECONDS:-10}
attempts=${NELU_WINE_ATTEMPTS:-3}

usage() {
    echo "usage: wine_run.sh run|list|unlisted ... (see the script's head)" >&2
    exit 2
}

mode=${1:-}
shift || usage
if [ "$mode" = unlisted ]; then
    [ $# -eq 2 ] || usage
    echo "$(basename "$1"): its tests could not be listed under Wine when it was built;"
    echo "build again (ninja) to list them again. What the listing saw:"
    cat "$2" 2>/dev/null
    exit 1
fi
[ $# -ge 4 ] || usage
wine64=$1 prefix=$2 log=$3 program=$4
shift 4
program_name=$(basename "$program")

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(dirname "$wine64")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)

work=$(mktemp -d "${TMPDIR:-/tmp}/nelu-wine-run.XXXXXX") || exit 1
pid=""
cleanup() {
    # A subshell killed before it has dropped the trap it inherited runs it
    # too: only this shell cleans up.
    [ "$BASHPID" = "$$" ] || return 0
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

note() {  # note <text>: to the test's output and to the log
    echo "wine_run: $program_name: $*"
    printf '%s %s %s: %s\n' "$(date -u +%FT%TZ)" "$program_name" "$args_text" "$*" >>"$log" 2>/dev/null
}

# A Wine server for the prefix that outlives this program by a while: the
# server a Wine program starts by itself is told (by Debian's wineserver
# wrapper) to end the moment its last program ends, so that programs started
# one after another would each start a server and could meet one that is
# ending. When a server already runs (the test command's, kept for the whole
# run) this does nothing. Its output goes nowhere, so that it holds no pipe of
# CTest's or Ninja's open.
ensure_server() {
    "$wineserver" -p"${NELU_WINE_SERVER_LINGER:-60}" </dev/null >/dev/null 2>&1 || true
}

# A prefix is made once, by one caller at a time; the others wait for it.
prepare_prefix() {
    [ -f "$prefix/.update-timestamp" ] && return 0
    mkdir -p "$prefix"
    ensure_server
    (
        flock 9
        [ -f "$prefix/.update-timestamp" ] ||
            "$wine64" wineboot -i >"$work/wineboot.log" 2>&1 </dev/null
    ) 9>"$prefix.lock"
}

summary_re='^\[==========\] [0-9]+ tests? from [0-9]+ test suites? ran\.'
started_re='^\[==========\] Running [0-9]+ tests?'
json=""

# started, finished: what the program has printed so far. A test run has
# started with GoogleTest's first line and finished with its summary; a
# listing has started with any output and finished once the JSON list is
# complete (it is written after the whole list has been printed).
started() {
    if [ -n "$json" ]; then [ -s "$work/out" ]; else grep -Eq "$started_re" "$work/out" 2>/dev/null; fi
}
finished() {
    if [ -n "$json" ]; then
        [ "$(tr -d ' \r\n' <"$json" 2>/dev/null | tail -c 1)" = "}" ]
    else
        grep -Eq "$summary_re" "$work/out" 2>/dev/null
    fi
}

# attempt <arguments...>: one start of the program; sets $rc and $stopped
# ("" when the program ended by itself, else why it was stopped: start, exit
# or bound). Its output is in $work/out and $work/err.
attempt_no=0
attempt() {
    attempt_no=$((attempt_no + 1))
    local ended=$work/ended.$attempt_no
    rm -f "$work/stopped"
    "$wine64" "$program" "$@" >"$work/out" 2>"$work/err" </dev/null &
    pid=$!
    # The watcher stops a program that does not start, does not end after it
    # has finished, or takes too long; the wait below returns as soon as the
    # program ends. The watcher is told to go by a file, not a signal (a
    # subshell signalled before it has dropped the traps it inherited would
    # run this shell's), and is not waited for; it holds no output pipe.
    (
        trap - EXIT
        begin=$SECONDS done_at=""
        while sleep 0.25; do
            [ -e "$ended" ] || [ ! -d "$work" ] && exit 0
            seconds=$((SECONDS - begin))
            if [ -z "$done_at" ] && finished; then
                done_at=$seconds
            fi
            why=""
            if [ -n "$done_at" ]; then
                [ $((seconds - done_at)) -ge "$exit_grace" ] && why=exit
            elif [ "$seconds" -ge "$run_bound" ]; then
                why=bound
            elif [ "$seconds" -ge "$start_bound" ] && ! started; then
                why=start
            fi
            if [ -n "$why" ]; then
                echo "$why" >"$work/stopped"
                kill -KILL "$pid" 2>/dev/null
                exit 0
            fi
        done
    ) </dev/null >/dev/null 2>&1 &
    wait "$pid"
    rc=$?
    pid=""
    touch "$ended"
    stopped=$(cat "$work/stopped" 2>/dev/null || true)
}

first_error_line() {
    local line
    line=$(grep -m 1 . "$work/err" 2>/dev/null | cut -c 1-200)
    echo "${line:-no output}"
}

# run_once <arguments...>: the program's tests, tried again while Wine fails
# to start it. Prints the program's output; status 0 when they passed.
run_once() {
    local n
    for n in $(seq 1 "$attempts"); do
        ensure_server
        attempt "$@"
        if grep -Eq "$started_re" "$work/out"; then
            break
        fi
        if [ "$n" -lt "$attempts" ]; then
            note "attempt $n: Wine did not start the program (status $rc${stopped:+, stopped after ${start_bound} s}: $(first_error_line)); starting it again"
            sleep 1
        fi
    done
    cat "$work/out"
    cat "$work/err" >&2
    if ! grep -Eq "$started_re" "$work/out"; then
        note "Wine did not start the program in $attempts attempts (last status $rc: $(first_error_line))"
        return 1
    fi
    if ! grep -Eq "$summary_re" "$work/out"; then
        if [ "$stopped" = bound ]; then
            note "the tests did not end within $run_bound s"
        else
            note "the program ended (status $rc) before its tests did"
        fi
        return 1
    fi
    if grep -q '^\[  FAILED  \]' "$work/out" || ! grep -q '^\[  PASSED  \]' "$work/out"; then
        return 1
    fi
    if [ "$stopped" = exit ]; then
        note "the tests passed and Wine did not end the process within $exit_grace s; stopped, judged by its summary"
        return 0
    fi
    if [ "$rc" -ne 0 ]; then
        note "the tests passed but the program ended with status $rc"
        return 1
    fi
    return 0
}

# bracket <text>: a CMake bracket argument.
bracket() { printf '[==[%s]==]' "$1"; }

# ctest_lines <runner> <properties>: the CTest lines of the printed list.
# Sets $found to the number of tests.
ctest_lines() {
    local runner=$1 props=$2 workdir line suite="" test name extra
    workdir=$(pwd)
    found=0
    while IFS= read -r line; do
        line=${line%$'\r'}
        line=${line%%#*}
        line=${line%"${line##*[! ]}"}
        case "$line" in
        "" | "Running main() from "*) ;;
        "  "*)
            test=${line##* }
            name=$suite.$test
            found=$((found + 1))
            extra=""
            case "$name" in DISABLED_* | *.DISABLED_* | */DISABLED_*) extra=" DISABLED TRUE" ;; esac
            echo "add_test($(bracket "$name") $runner run $(bracket "$wine64") $(bracket "$prefix")" \
                "$(bracket "$log") $(bracket "$program") $(bracket "--gtest_filter=$name")" \
                "--gtest_also_run_disabled_tests)"
            echo "set_tests_properties($(bracket "$name") PROPERTIES WORKING_DIRECTORY" \
                "$(bracket "$workdir") SKIP_REGULAR_EXPRESSION [==[\[  SKIPPED \]]==]$extra$props)"
            ;;
        *) suite=${line%.} ;;
        esac
    done <"$work/out"
}

# list_tests <ctest file> <stamp> <properties...>
list_tests() {
    local ctest_file=$1 stamp=$2
    shift 2
    local n count="" why=""
    rm -f "$stamp"
    # In the working folder: GoogleTest takes a path without a drive letter
    # as relative to it.
    json=${program_name%.exe}.list.json
    run_bound=${NELU_WINE_LIST_SECONDS:-60}
    for n in $(seq 1 "$attempts"); do
        ensure_server
        rm -f "$json"
        attempt --gtest_list_tests "--gtest_output=json:$json"
        if finished; then
            count=$(tr -d '\r' <"$json" | sed -n '2s/^ *"tests": \([0-9]*\),$/\1/p')
            break
        fi
        if [ "$n" -lt "$attempts" ]; then
            note "listing, attempt $n: no complete list (status $rc${stopped:+, stopped: $stopped}: $(first_error_line)); listing again"
            sleep 1
        fi
    done
    local self runner props="" p
    self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
    runner="$(bracket "$BASH") $(bracket "$self")"
    for p in "$@"; do props+=" $(bracket "$p")"; done
    local header="# Written by tests/windows/wine_run.sh when $program_name was built."
    if [ -z "$count" ]; then
        why="no complete list in $attempts attempts; the last ended with status $rc${stopped:+ (stopped: $stopped)}"
    else
        { echo "$header"; ctest_lines "$runner" "$props"; } >"$ctest_file.new"
        [ "$found" -eq "$count" ] || why="$found tests printed, $count in the JSON list"
    fi
    rm -f "$json"
    if [ -n "$why" ]; then
        note "listing: $why; its tests fail with the reason"
        {
            echo "$why"
            echo "standard output:"
            cat "$work/out"
            echo "standard error:"
            cat "$work/err"
        } >"$ctest_file.why"
        local name=${program_name%.exe}.tests_not_listed
        {
            echo "$header"
            echo "add_test($(bracket "$name") $runner unlisted $(bracket "$program") $(bracket "$ctest_file.why"))"
            echo "set_tests_properties($(bracket "$name") PROPERTIES$props)"
        } >"$ctest_file.new"
        mv "$ctest_file.new" "$ctest_file"
    else
        mv "$ctest_file.new" "$ctest_file"
        rm -f "$ctest_file.why"
        touch "$stamp"
    fi
    return 0
}

prepare_prefix
case "$mode" in
run)
    args_text="$*"
    run_once "$@"
    ;;
list)
    [ $# -ge 2 ] || usage
    args_text="--gtest_list_tests"
    list_tests "$@"
    ;;
*) usage ;;
esac
exit
}
