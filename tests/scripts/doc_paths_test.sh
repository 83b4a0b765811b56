#!/usr/bin/env bash
# The build trees and paths that the commands and the documents name:
#  - no build tree lies inside another, so that no tree's subfolder (bench/,
#    tests/, ...) is another command's whole tree and `cmake --install` of a
#    build reads only what that build made (scripts/bench.sh once configured
#    build/bench, the benchmark folder of a build in build/);
#  - every build/... path of the documents lies in a tree that a command or
#    a document configures (a path of a build made some other way, such as
#    build/tools/... beside build/release, is reported);
#  - every path in build/release, the README's own build, exists in this
#    build tree (given as the second argument) once it is built;
#  - the README's package list holds every package of scripts/deps.sh.
#   doc_paths_test.sh <source dir> <build tree of the README's build commands>
set -euo pipefail
root=$1
tree=$2
cd "$root"
fail=0

docs=(README.md docs/*.md tools/gwsim/README.md tools/wireshark/README.md bench/README.md)

# Trees: what the scripts configure or build into, and every `-B DIR` of the
# documents.
mapfile -t trees < <({
    grep -ohE '^ *(build|dir|host)="?\$root/build/[A-Za-z0-9_./-]*[A-Za-z0-9_]' scripts/*.sh |
        sed -E 's|^.*\$root/||'
    grep -ohE '^ *build "\$root/build/[A-Za-z0-9_./-]*[A-Za-z0-9_]' scripts/*.sh |
        sed -E 's|^.*\$root/||'
    grep -ohE -- '-B +build(/[A-Za-z0-9_./-]*[A-Za-z0-9_])?' "${docs[@]}" | sed -E 's/^-B +//'
} | sort -u)
[ ${#trees[@]} -gt 0 ] || { echo "no build trees found"; exit 1; }
grep -q -- '-B build/release' README.md || { echo "README.md does not configure build/release"; fail=1; }

for a in "${trees[@]}"; do
    for b in "${trees[@]}"; do
        if [ "$a" != "$b" ] && [[ "$b/" == "$a/"* ]]; then
            echo "build tree $b lies inside build tree $a"
            fail=1
        fi
    done
done

in_tree() {  # in_tree <path>: prints the tree the path lies in
    local t
    for t in "${trees[@]}"; do
        if [ "$1" = "$t" ] || [[ "$1" == "$t/"* ]]; then
            echo "$t"
            return 0
        fi
    done
    return 1
}

while IFS=: read -r file path; do
    case "$path" in *'<'* | *'>'* | *'*'*) continue ;; esac  # placeholders
    if ! t=$(in_tree "$path"); then
        echo "$file: $path is in no build tree that a command or document configures"
        fail=1
    elif [ "$t" = build/release ] && [ "$path" != build/release ] &&
        ! [ -e "$tree/${path#build/release/}" ]; then
        echo "$file: $path does not exist after the build"
        fail=1
    fi
done < <(grep -oHE '(^|[^A-Za-z0-9_./$-])build/[A-Za-z0-9_./<>*-]*[A-Za-z0-9_>*]' "${docs[@]}" |
    sed -E 's/:[^b]?build\//:build\//' | sort -u)

# A bare `build` as a tree (`ninja -C build`, `cmake --install build`).
if grep -nE '(-C|-B|--install) +build( |$)' "${docs[@]}"; then
    echo "a command above names build/, which no command configures"
    fail=1
fi
# The packages of scripts/deps.sh, in the README's "Build and link".
packages=$(sed -n '/^NELU_PACKAGES=(/,/)/p' scripts/deps.sh | tr -d '()' | sed 's/NELU_PACKAGES=//' |
    tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' || true)
[ -n "$packages" ] || { echo "no package list in scripts/deps.sh"; fail=1; }
listed=$(sed -n '/^## Build and link/,/^    cmake -S/p' README.md | tr -s ' \n`(),' '\n')
for p in $packages; do
    grep -qxF "$p" <<<"$listed" || { echo "README.md's package list lacks $p"; fail=1; }
done
exit $fail
