#!/usr/bin/env bash
# The README's commands, run exactly as written in a fresh clone of HEAD: the
# demo, the build and the install to /opt/nelu, the link lines against the
# installed copy, the simulator, the first programs in C, C++ and Python,
# the Python install (system-wide and in a venv) and its command line.
#
# Which blocks a newcomer runs is marked in README.md by an HTML comment
# (invisible when rendered) on the line before the block:
#   <!-- newcomer: run -->                  each command of the block, in order
#   <!-- newcomer: run; server on port N --> the same, the last command left
#                                           running in the background until the
#                                           end, once it listens on port N
#   <!-- newcomer: save FILE -->            the block is the file FILE
# Files are saved first (the README says "saved as"), then the commands run
# in README order in one shell in the clone's top folder, so that a `cd` or
# an `export` holds for what follows, as in one terminal. Any non-zero exit
# fails the whole, with the command shown.
#
# What the commands write outside the clone (the install to /opt/nelu, a
# system-wide pip install under /usr/local) goes to copies of those folders
# private to this run (overlays in a mount namespace), and the fixed ports
# of the README's simulator live in a network namespace of their own (only
# its loopback), so the run leaves the machine as it was and does not meet
# another run. That needs root (or unprivileged user namespaces); as root on
# a machine without namespaces the commands run there for real.
#   scripts/readme-commands.sh [REPO]   REPO defaults to this repository
# NELU_README_TIMEOUT (seconds, default 1500) bounds the whole run.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
    work=$2
    repo=$3
    isolated=$4
    if [ "$isolated" = 1 ]; then
        ip link set lo up
        # Private, writable copies of the folders an install writes to.
        mkdir -p "$work/overlay"
        mount -t tmpfs tmpfs "$work/overlay"
        for d in /opt /usr/local; do
            name=${d//\//_}
            mkdir -p "$work/overlay/$name.up" "$work/overlay/$name.work" "$d"
            mount -t overlay overlay \
                -o "lowerdir=$d,upperdir=$work/overlay/$name.up,workdir=$work/overlay/$name.work" "$d"
        done
    fi
    export HOME="$work/home"  # pip's cache and the like stay in the run
    mkdir -p "$HOME"
    git clone -q --no-hardlinks "$repo" "$work/NeluFTDAPI"
    cd "$work/NeluFTDAPI"
    echo "== README commands in a fresh clone of $(git rev-parse --short HEAD) ($work/NeluFTDAPI)"
    /usr/bin/python3 - README.md "$work/steps.sh" <<'EOF'
import re, shlex, sys

readme, out = sys.argv[1], sys.argv[2]
lines = open(readme, encoding="utf-8").read().split("\n")
marker = re.compile(r"^<!-- newcomer: (run(?:; server on port (\d+))?|save (\S+)) -->$")
saves, steps = [], []
i = 0
while i < len(lines):
    m = marker.match(lines[i])
    i += 1
    if not m:
        continue
    while i < len(lines) and lines[i].strip() == "":
        i += 1
    block = []
    if i < len(lines) and lines[i].startswith("```"):
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            block.append(lines[i])
            i += 1
        i += 1
    else:
        while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
            block.append(lines[i][4:])
            i += 1
        while block and block[-1].strip() == "":
            block.pop()
    if not block:
        sys.exit(f"README.md:{i}: a newcomer marker with no block after it")
    if m.group(3):
        saves.append((m.group(3), "\n".join(block) + "\n"))
        continue
    # Commands: a line ending in a backslash goes on with the next.
    commands, cur = [], ""
    for line in block:
        cur = cur + "\n" + line if cur else line
        if not line.endswith("\\"):
            if cur.strip():
                commands.append(cur)
            cur = ""
    for c in commands:
        if "scripts/test.sh" in c:
            sys.exit("README.md: the all-tests command is not run from within itself")
    server = m.group(2)
    for k, c in enumerate(commands):
        steps.append(f"printf '\\n$ %s\\n' {shlex.quote(c)}")
        if server and k == len(commands) - 1:
            steps.append(c + " &")
            steps.append("servers+=($!)")
            steps.append(f"wait_port {server} $!")
        else:
            steps.append(c)
if not steps:
    sys.exit("README.md marks no newcomer commands")
with open(out, "w", encoding="utf-8") as f:
    f.write("set -euo pipefail\nservers=()\n")
    f.write('trap \'for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done\' EXIT\n')
    f.write("wait_port() {  # wait_port PORT PID: until something listens on PORT\n"
            "    for _ in $(seq 1 200); do\n"
            "        ss -Hltn \"sport = :$1\" | grep -q . && return 0\n"
            "        kill -0 \"$2\" 2>/dev/null || { echo \"the server exited\"; return 1; }\n"
            "        sleep 0.05\n"
            "    done\n"
            "    echo \"nothing listens on port $1\"; return 1\n"
            "}\n")
    for name, text in saves:
        f.write(f"cat > {shlex.quote(name)} <<'NELU_README_FILE'\n{text}NELU_README_FILE\n")
    f.write("\n".join(steps) + "\n")
print(f"{len(saves)} files, {sum(1 for s in steps if s.startswith('printf'))} commands")
EOF
    exec bash "$work/steps.sh"
fi

cd "$(dirname "$0")/.."
repo=$(cd "${1:-.}" && pwd)
self=$(pwd)/scripts/readme-commands.sh
work=$(mktemp -d /tmp/nelu-readme.XXXXXX)
child=""
cleanup() {
    if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ "$(id -u)" -eq 0 ]; then
    ns=(unshare --mount --net --propagation private)
else
    ns=(unshare --user --map-root-user --mount --net --propagation private)
fi
isolated=1
if ! "${ns[@]}" true 2>/dev/null; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "readme-commands: cannot make a private mount and network namespace (${ns[*]})," \
            "and the README's system-wide install needs root (NELU_SKIP_README=1 leaves it out)" >&2
        exit 1
    fi
    # A machine without namespaces (a container without the capability):
    # the commands run as a newcomer runs them there, installing to /opt/nelu
    # and /usr/local for real, the simulator on the machine's loopback.
    echo "readme-commands: no private namespaces here; the installs go to /opt/nelu and /usr/local"
    ns=()
    isolated=0
fi
started=$(date +%s)
# timeout signals the whole process group it makes: every command of the run.
timeout --kill-after=10 "${NELU_README_TIMEOUT:-1500}" \
    "${ns[@]}" bash "$self" --inside "$work" "$repo" "$isolated" &
child=$!
rc=0
wait "$child" || rc=$?
child=""
if [ "$rc" -eq 124 ]; then
    echo "== README commands: not done within ${NELU_README_TIMEOUT:-1500} s"
elif [ "$rc" -ne 0 ]; then
    echo "== README commands: failed (exit $rc), after $(( $(date +%s) - started )) s"
else
    echo "== README commands: all ran, in $(( $(date +%s) - started )) s"
fi
exit "$rc"
