#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test zvue.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
      libfuse-dev fuse fio libmbedtls-dev libphysfs-dev liblz4-dev clang libclang-rt-14-dev
      socat openssl tinyproxy dante-server microsocks python3 python3-pexpect tmux
      rsyslog bsdutils tshark wireshark-common
      zip unzip p7zip-full genisoimage xorriso fuse-zip archivemount
      openssh-server openssh-client libfuse3-3 valgrind)
# (openssh-server, libfuse3-3 and valgrind serve bench/remote_bench.sh: an
# sshd of its own on 127.0.0.1 beside sshfs taken out of its package; the
# fuse3 package is never installed, it would remove fuse.)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  # wireshark-common asks whether to install dumpcap setuid: it need not be.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
