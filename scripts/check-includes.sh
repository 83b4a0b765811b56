#!/usr/bin/env bash
# Checks the include graph of the project's own files:
#  - every folder has a rank and a file includes only files of its own folder
#    or of folders of a lower rank, so the layers build on each other one way
#    (the programs, tests and benchmarks of the top rank may use each other);
#  - no file includes itself through a circle of includes.
# Prints what is wrong and fails; silent when all is well.
#   scripts/check-includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# The rank table, from the ground up. A file belongs to the longest folder
# of the table that holds it (net/link/ before net/). Folders of one rank
# stand side by side and include nothing of each other, except at the top,
# where programs, tests and benchmarks may share their helpers. Each
# library folder's README.md says what it owns.
ranks='
0 include
1 frame
2 package
2 crypto
2 net/link
3 ftd
4 marketdata
5 session
6 net
7 api
8 tools
9 tests
9 bench
9 examples
9 cmake
'
top=9

folder_of() {  # folder_of <file>: the table's folder that holds the file
    local file=$1 best="" rank folder
    while read -r rank folder; do
        [ -n "$folder" ] || continue
        if [[ "$file" == "$folder/"* ]] && [ ${#folder} -gt ${#best} ]; then
            best=$folder
        fi
    done <<<"$ranks"
    echo "$best"
}

rank_of() {  # rank_of <folder>
    awk -v f="$1" '$2 == f { print $1 }' <<<"$ranks"
}

# An include "x" names a file of the repository relative to the root, to
# the including file's folder, to include/ or to tests/ (the test support
# headers); anything else (system and generated headers) is not ours.
resolve() {  # resolve <including file> <name>
    local from=$1 name=$2 dir
    dir=$(dirname "$from")
    for candidate in "$name" "$dir/$name" "include/$name" "tests/$name"; do
        if [ -f "$candidate" ]; then
            case "$candidate" in
                ./* | */./* | ../* | */../*) realpath --relative-to=. "$candidate" ;;
                *) echo "$candidate" ;;
            esac
            return
        fi
    done
}

declare -A folder_rank=()
edges=$(mktemp)
trap 'rm -f "$edges" "$edges.err"' EXIT
failed=0
while IFS= read -r file; do
    [ -f "$file" ] || continue  # deleted in the working tree
    from=$(folder_of "$file")
    if [ -z "$from" ]; then
        echo "layering: $file lies in a folder without a rank (scripts/check-includes.sh)"
        failed=1
        continue
    fi
    [ -n "${folder_rank[$from]:-}" ] || folder_rank[$from]=$(rank_of "$from")
    while IFS= read -r name; do
        target=$(resolve "$file" "$name")
        [ -n "$target" ] || continue
        echo "$file $target" >>"$edges"
        to=$(folder_of "$target")
        [ -n "$to" ] || continue  # reported as the including file of its own
        [ "$to" != "$from" ] || continue
        [ -n "${folder_rank[$to]:-}" ] || folder_rank[$to]=$(rank_of "$to")
        if [ "${folder_rank[$to]}" -gt "${folder_rank[$from]}" ] ||
            { [ "${folder_rank[$to]}" -eq "${folder_rank[$from]}" ] &&
                [ "${folder_rank[$from]}" -ne $top ]; }; then
            echo "layering: $file includes $target ($from/ of rank ${folder_rank[$from]}" \
                "builds on nothing of $to/ of rank ${folder_rank[$to]})"
            failed=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard '*.h' '*.hpp' '*.cpp' '*.c')

# tsort reports every circle it meets ("input contains a loop") and fails.
if ! tsort "$edges" >/dev/null 2>"$edges.err"; then
    echo "include circle:"
    cat "$edges.err"
    failed=1
fi
exit $failed
