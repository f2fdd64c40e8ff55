#!/usr/bin/env bash
# Installs the Debian packages Quellmark needs to build, run and test, when any
# is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  libsqlite3-dev sqlite3 libsodium-dev libxlsxwriter-dev
  fonts-noto-cjk
  python3 python3-xlrd python3-openpyxl poppler-utils
  libfreexl-dev libminizip-dev
  libreoffice-calc-nogui
  xvfb xauth
  libbenchmark-dev clang libclang-rt-14-dev
)
if [ "${1:-}" = "--test" ]; then
  shift
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "安装缺少的软件包: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "需要 root 权限安装软件包,但找不到 sudo。请以 root 运行: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
