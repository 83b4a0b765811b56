#!/usr/bin/env bash
# Checks how tests/windows/wine_run.sh judges a program, with a stand-in for
# Wine: the "program" is a shell snippet that the stand-in runs, printing what
# a GoogleTest program prints and ending the way Wine sometimes ends one.
#   wine_run_test.sh <source dir> [ctest]
set -uo pipefail
script=$1/tests/windows/wine_run.sh
ctest=${2:-ctest}
work=$(mktemp -d "${TMPDIR:-/tmp}/nelu-wine-run-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# The stand-in for wine64 and the wineserver beside it; every start of a
# program is counted in <program>.starts.
mkdir -p "$work/wine" "$work/prefix" "$work/progs"
touch "$work/prefix/.update-timestamp"
cat >"$work/wine/wine64" <<'EOF'
#!/usr/bin/env bash
program=$1
shift
echo x >>"$program.starts"
starts=$(wc -l <"$program.starts")
. "$program"
EOF
printf '#!/bin/sh\nexit 2\n' >"$work/wine/wineserver"
chmod +x "$work/wine/wine64" "$work/wine/wineserver"

start='echo "[==========] Running 1 test from 1 test suite."'
summary='echo "[==========] 1 test from 1 test suite ran. (0 ms total)"'
passed="$summary; echo '[  PASSED  ] 1 test.'"
failed="$summary; echo '[  PASSED  ] 0 tests.'; echo '[  FAILED  ] 1 test, listed below:'"

# name | expected status | expected starts | the program
cases=(
    "passes|0|1|$start; $passed"
    "fails|1|1|$start; echo 'x_test.cpp(3): error: Failure'; $failed; exit 1"
    "stays_after_passing|0|1|$start; $passed; sleep 60"
    "stays_after_failing|1|1|$start; $failed; sleep 60"
    "hangs_in_a_test|1|1|$start; sleep 60"
    "crashes_in_a_test|1|1|$start; exit 3"
    "crashes_at_exit|1|1|$start; $passed; exit 3"
    "does_not_start_once|0|2|if [ \$starts -eq 1 ]; then echo 'wine: could not load kernel32.dll' >&2; exit 1; fi; $start; $passed"
    "hangs_at_start_once|0|2|if [ \$starts -eq 1 ]; then sleep 60; fi; $start; $passed"
    "never_starts|1|3|echo 'wine client error' >&2; exit 1"
)
export NELU_WINE_START_SECONDS=2 NELU_WINE_RUN_SECONDS=4 NELU_WINE_EXIT_SECONDS=1
# Side by side: most cases wait for a bound.
for c in "${cases[@]}"; do
    IFS='|' read -r name want want_starts body <<<"$c"
    printf '%s\n' "$body" >"$work/progs/$name.exe"
    (
        status=0
        bash "$script" run "$work/wine/wine64" "$work/prefix" "$work/log" "$work/progs/$name.exe" \
            --gtest_filter=X.Y >"$work/$name.out" 2>&1 || status=$?
        echo "$status" >"$work/$name.status"
    ) &
done
wait
for c in "${cases[@]}"; do
    IFS='|' read -r name want want_starts body <<<"$c"
    status=$(cat "$work/$name.status")
    starts=$(wc -l <"$work/progs/$name.exe.starts")
    if [ "$status" -ne "$want" ] || [ "$starts" -ne "$want_starts" ]; then
        fail "$name: status $status (wanted $want), $starts starts (wanted $want_starts)"
        sed 's/^/    /' "$work/$name.out"
    fi
done
# The program's own output reaches CTest, and every retry and stop is logged.
grep -q 'x_test.cpp(3): error: Failure' "$work/fails.out" || fail "a failure's message is not shown"
grep -q 'judged by its summary' "$work/stays_after_passing.out" || fail "a stopped process is not said"
for name in stays_after_passing does_not_start_once hangs_at_start_once never_starts; do
    grep -q "^[^ ]* $name.exe --gtest_filter=X.Y: " "$work/log" || fail "$name is not in the log"
done

# Listing: a CTest file that CTest reads, with the program's tests run through
# the script; a program that gives no list has one failing test instead.
json='for a in "$@"; do case $a in --gtest_output=json:*) j=${a#--gtest_output=json:} ;; esac; done'
list="echo 'Running main() from gtest_main.cc'; printf 'Suite.\r\n  Passes\r\n  Fails\r\nAll/Param.\r\n  Case/0  # GetParam() = 1\r\n'"
cat >"$work/progs/lists.exe" <<EOF
$json
if [ "\$1" = --gtest_list_tests ]; then
    $list
    printf '{\r\n  "tests": 3,\r\n  "name": "AllTests"\r\n}\r\n' >"\$j"
    sleep 60  # Wine does not end it
fi
$start
case "\$1" in *Fails) $failed; exit 1 ;; *) $passed ;; esac
EOF
printf '%s\n' "$json" "$list" 'exit 0' >"$work/progs/loses_its_json.exe"
printf '%s\n' 'sleep 60' >"$work/progs/hangs_listing.exe"
export NELU_WINE_LIST_SECONDS=3
for name in lists loses_its_json hangs_listing; do
    mkdir -p "$work/ctest-$name"
    (
        cd "$work/ctest-$name" || exit 1
        bash "$script" list "$work/wine/wine64" "$work/prefix" "$work/log" "$work/progs/$name.exe" \
            "$work/ctest-$name/tests.cmake" "$work/ctest-$name/stamp" LABELS unit TIMEOUT 30 \
            >"$work/$name.list.out" 2>&1 || echo "listing failed" >"$work/$name.list.failed"
        echo 'include(tests.cmake)' >CTestTestfile.cmake
        "$ctest" -L unit --output-on-failure --timeout 30 >"$work/$name.ctest.out" 2>&1
    ) &
done
wait
for name in lists loses_its_json hangs_listing; do
    [ ! -f "$work/$name.list.failed" ] || fail "$name: the listing itself failed"
done
want="Suite.Passes Suite.Fails All/Param.Case/0"
got=$(sed -n 's/^add_test(\[==\[\([^]]*\)\]==\].*/\1/p' "$work/ctest-lists/tests.cmake" | tr '\n' ' ')
[ "$got" = "$want " ] || fail "listed tests: '$got', wanted '$want'"
[ -f "$work/ctest-lists/stamp" ] || fail "a complete listing writes no stamp"
grep -q '67% tests passed, 1 tests failed out of 3' "$work/lists.ctest.out" ||
    { fail "the listed tests do not run as listed"; sed 's/^/    /' "$work/lists.ctest.out"; }
for name in loses_its_json hangs_listing; do
    [ ! -f "$work/ctest-$name/stamp" ] || fail "$name: a failed listing writes the stamp"
    grep -q "${name}.tests_not_listed .*Failed" "$work/$name.ctest.out" &&
        grep -q 'could not be listed under Wine' "$work/$name.ctest.out" ||
        { fail "$name: no failing test says that the tests were not listed"; sed 's/^/    /' "$work/$name.ctest.out"; }
done

if [ "$failures" -ne 0 ]; then
    echo "$failures checks failed"
    exit 1
fi
echo "all ${#cases[@]} runs and 3 listings judged as expected"
