#!/usr/bin/env bash
# Installs what the project needs on Debian 12 when it is missing. As root it
# runs apt-get; otherwise it prints the exact command and fails.
set -euo pipefail

NELU_PACKAGES=(cmake ninja-build g++ clang-14 libclang-rt-14-dev clang-format
               liblzo2-dev libssl-dev libgcrypt20-dev libgtest-dev libgmock-dev libbenchmark-dev
               pkg-config iproute2 python3-pytest python3-pip python3-setuptools python3-venv
               python3-mypy libpcap-dev tshark doxygen ${NELU_EXTRA_PACKAGES:-})

missing=()
for p in "${NELU_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
# Another install may hold the package manager's lock: wait for it rather
# than fail at once.
lock_wait="-o DPkg::Lock::Timeout=${NELU_APT_LOCK_TIMEOUT:-600}"
apt_get() { apt-get $lock_wait "$@"; }
args="install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get $lock_wait update && apt-get $lock_wait $args" >&2
    exit 1
fi
echo "== installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# tshark's package asks whether ordinary users may capture; the answer is no.
echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
apt_get update -qq >/dev/null
apt_get $args >/dev/null
