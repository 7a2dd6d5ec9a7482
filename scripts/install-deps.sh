#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already present are left alone, vsftpd is unpacked once.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(dirname "$here")"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-multimedia-dev qt6-tools-dev
  libqt6svg6 qt6-qpa-plugins libgl-dev libqt6opengl6-dev libxkbcommon-dev
  libssl-dev zlib1g-dev libpcre2-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-dev clang-format
  openssh-server openssh-client openssh-sftp-server
  proftpd-core proftpd-mod-crypto
  python3-pyftpdlib python3-openssl curl lftp
  python3-paramiko putty-tools libargon2-dev
  xvfb xauth xdg-utils man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ProFTPD's package may start a system daemon on port 21; the tests run their own.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now proftpd >/dev/null 2>&1 || true; fi
pkill -x proftpd >/dev/null 2>&1 || true

# vsftpd conflicts with proftpd as a package, so it is unpacked beside the build instead.
vs_dir="$top/.deps/vsftpd"
if [ ! -x "$vs_dir/usr/sbin/vsftpd" ]; then
  mkdir -p "$vs_dir"
  tmp="$(mktemp -d)"
  (cd "$tmp" && apt-get download vsftpd >/dev/null 2>&1 || { $SUDO apt-get update -qq && apt-get download vsftpd >/dev/null; })
  dpkg -x "$tmp"/vsftpd_*.deb "$vs_dir"
  rm -rf "$tmp"
fi
echo "install-deps: all packages present; vsftpd at $vs_dir/usr/sbin/vsftpd"
