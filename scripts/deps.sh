#!/usr/bin/env bash
# Installs the Debian packages Quellmark needs, when any is missing. Uses sudo
# when not run as root.
#
#   scripts/deps.sh          what building and running need (./run)
#   scripts/deps.sh --test   and what the tests need as well (./test)
set -euo pipefail

# Needed to build and run the program and quellmark-db (Qt 6 Charts' CMake
# files ask for the OpenGL module's, which its package does not pull in).
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n libgl-dev libqt6svg6
  libsqlite3-dev sqlite3 libsodium-dev zlib1g-dev libzstd-dev
  libpq-dev libpq5
  fonts-noto-cjk fonts-droid-fallback
  libfreexl-dev libminizip-dev
  xvfb xauth
)
# Needed by the tests, the benchmarks and the fuzz targets.
test_packages=(
  python3 python3-xlrd python3-openpyxl poppler-utils
  xdotool
  libbenchmark-dev libxlsxwriter-dev clang clang-format libclang-rt-14-dev
  desktop-file-utils dpkg-dev
  libreoffice-calc-nogui
  lintian appstream man-db
  openbox x11-utils
  locales openssl
  zstd
  postgresql
)
if [ "${1:-}" = "--test" ]; then
  shift
  packages+=("${test_packages[@]}")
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
