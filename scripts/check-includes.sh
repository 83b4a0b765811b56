#!/usr/bin/env bash
# Checks the include graph of the project's own files: nothing in session/
# includes anything of net/ (the session reaches its link through
# session/SessionHost.h), and no file includes itself through a circle of
# includes. Prints what is wrong and fails; silent when all is well.
#   scripts/check-includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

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

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
failed=0
while IFS= read -r file; do
    [ -f "$file" ] || continue  # deleted in the working tree
    while IFS= read -r name; do
        target=$(resolve "$file" "$name")
        [ -n "$target" ] || continue
        echo "$file $target" >>"$edges"
        case "$file:$target" in
            session/*:net/*)
                echo "layering: $file includes $target (session/ builds on nothing of net/)"
                failed=1
                ;;
        esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard '*.h' '*.hpp' '*.cpp' '*.c')

# tsort reports every circle it meets ("input contains a loop") and fails.
if ! tsort "$edges" >/dev/null 2>"$edges.err"; then
    echo "include circle:"
    cat "$edges.err"
    failed=1
fi
rm -f "$edges.err"
exit $failed
