#!/usr/bin/env bash
# Runs scripts/deps.sh as "root" with every package missing, against stand-ins
# for id, dpkg-query and apt-get that record their calls, and checks that each
# apt-get call waits for the package manager's lock. Then checks that no other
# script calls apt-get without that wait.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
echo 0
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/calls"
STUB
chmod +x "$work/bin/"*
PATH="$work/bin:$PATH" bash "$root/scripts/deps.sh" >/dev/null
fail=0
[ "$(wc -l <"$work/calls")" -eq 2 ] || { echo "expected update and install, got:"; cat "$work/calls"; fail=1; }
while read -r call; do
    case "$call" in
        *"-o DPkg::Lock::Timeout="[1-9]*) ;;
        *) echo "apt-get call without a lock wait: $call"; fail=1 ;;
    esac
done <"$work/calls"

# Any script: a line that runs apt-get (not a comment, not a printed hint)
# names the lock wait or goes through a wrapper that does.
while IFS= read -r hit; do
    line=${hit#*:*:}
    case "$line" in
        *Lock::Timeout* | *echo\ *) ;;
        *) echo "apt-get without a lock wait: $hit"; fail=1 ;;
    esac
done < <(grep -nE '(^|[;&|(]|then|do)[[:space:]]*apt-get[[:space:]]' "$root"/scripts/*.sh || true)
exit $fail
