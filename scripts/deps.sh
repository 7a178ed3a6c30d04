#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test zvue.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
      libfuse-dev fuse fio libmbedtls-dev libphysfs-dev zlib1g-dev liblzma-dev liblz4-dev clang libclang-rt-14-dev
      socat openssl tinyproxy dante-server microsocks python3 python3-pexpect tmux
      rsyslog bsdutils tshark wireshark-common
      zip unzip p7zip-full genisoimage xorriso fuse-zip archivemount
      python3-pyftpdlib proftpd-basic lftp rclone libsodium23 libwrap0 libcap2 libpam0g libssl3
      openssh-server openssh-client libfuse3-3 valgrind bindfs)
# (openssh-server, libfuse3-3 and valgrind serve bench/remote_bench.sh: an
# sshd of its own on 127.0.0.1 beside sshfs taken out of its package; the
# fuse3 package is never installed, it would remove fuse. bindfs is the
# other FUSE file system of bench/mount_bench.sh.)
# FTP servers that Debian lets only one of be installed (each conflicts with
# "ftp-server"): unpacked from their packages below this directory, where
# the tests look for them; they start only when a test starts them.
peers=${ZV_PEERS_DIR:-/opt/zvue-peers}
unpacked=(pure-ftpd vsftpd)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
to_unpack=()
for p in "${unpacked[@]}"; do
  [ -x "$peers/$p/usr/sbin/$p" ] || to_unpack+=("$p")
done
if ((${#missing[@]} + ${#to_unpack[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  # wireshark-common asks whether to install dumpcap setuid: it need not be.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update
fi
if ((${#missing[@]})); then
  # Server packages (proftpd, rsyslog, tinyproxy, dante-server) must not start a
  # daemon of the machine's: the tests start their own. Where the machine
  # has no policy of its own, one that refuses every start stands for the
  # install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  rc=0
  apt-get install -y --no-install-recommends "${missing[@]}" || rc=$?
  [ "$own_policy" = 1 ] && rm -f "$policy"
  [ "$rc" = 0 ] || exit "$rc"
fi
for p in "${to_unpack[@]}"; do
  tmp=$(mktemp -d)
  chmod 755 "$tmp"  # apt's own user downloads into it
  (cd "$tmp" && apt-get download "$p")
  rm -rf "${peers:?}/$p"
  mkdir -p "$peers/$p"
  dpkg-deb -x "$tmp"/"$p"_*.deb "$peers/$p"
  rm -rf "$tmp"
done
