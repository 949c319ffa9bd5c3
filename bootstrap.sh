#!/usr/bin/env bash
# Set-up for a Debian 12 machine: installs the missing Debian packages, builds,
# and then runs the program (`./bootstrap.sh run`), every test layer
# (`./bootstrap.sh test`; `./bootstrap.sh test --sanitizers` then also runs
# scripts/sanitizers.sh: the unit layer under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded units under ThreadSanitizer and a
# short run of each fuzz target) or nothing more (`./bootstrap.sh build`).
# Works as root and, for the package step, through sudo.
set -euo pipefail
cd "$(dirname "$0")"

what=${1:-build}
build_dir=${TAMBERLYN_BUILD_DIR:-build}

# The one list of Debian packages: the stack, the test tools and the benchmarks' peers.
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libegl-dev libglvnd-core-dev
  libx11-dev libxext-dev libx11-xcb-dev libxcb1-dev libxcb-randr0-dev libxcb-res0-dev libxrandr-dev libxcomposite-dev libxtst-dev libxi-dev libatspi2.0-dev at-spi2-core
  libtesseract-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng
  libpng-dev libsodium-dev nlohmann-json3-dev libcurl4-openssl-dev libarchive-dev libbrotli-dev
  fonts-dejavu-core
  ca-certificates
  libgtest-dev libgmock-dev nodejs minisign openssl
  xvfb xauth openbox dbus dbus-x11 xdotool x11-utils x11-xserver-utils imagemagick maim
  python3 python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0 libglib2.0-bin gsettings-desktop-schemas
  firefox-esr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs"

case "$what" in
  build) ;;
  test)
    # Everything without a desktop on every core; then the desktop runs, half as many at once:
    # each is an X server, the program, its web processes and the scenario, about two cores'
    # worth, and eight at once on eight cores starved them into timeouts and lost key presses.
    failed=0
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -LE e2e || failed=1
    ctest --test-dir "$build_dir" --output-on-failure -j "$(((jobs + 1) / 2))" --timeout 600 \
      -L e2e || failed=1
    ((failed == 0)) || exit 1
    case "${2:-}" in
      "") ;;
      --sanitizers) scripts/sanitizers.sh ;;
      *) echo "usage: $0 test [--sanitizers]" >&2; exit 2 ;;
    esac
    ;;
  run)
    shift || true
    exec "$build_dir/tamberlyn-screenshot" "$@"
    ;;
  *)
    echo "usage: $0 [build|test [--sanitizers]|run]" >&2
    exit 2
    ;;
esac
