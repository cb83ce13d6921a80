#!/usr/bin/env bash
# Sets up a Debian 12 machine for Varnel, builds it, and starts it or tests it.
#
#   scripts/dev.sh run    install what is missing, build, start the program
#                         (without a display: a sample conversion instead)
#   scripts/dev.sh test   install what is missing, build, run every test,
#                         then again under AddressSanitizer and UBSan
#   scripts/dev.sh build  install what is missing and build (release)
set -euo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-ipafont-gothic
  libfluidsynth-dev timgm6mb-soundfont pulseaudio pulseaudio-utils
  xvfb xauth xdotool imagemagick x11-utils
  python3 python3-mido time locales
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 "${missing[@]}"
}

# build DIR [cmake options...]
build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {
  local dir=$1
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

case "${1:-}" in
  build)
    install_packages
    build build/release -DCMAKE_BUILD_TYPE=Release
    ;;
  run)
    install_packages
    build build/release -DCMAKE_BUILD_TYPE=Release
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec build/release/app/varnel
    fi
    echo
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the desktop program varnel cannot start here."
    echo "画面がないため varnel は起動できません。画面のない環境では varnel-convert で変換できます:"
    echo "  build/release/cli/varnel-convert --help"
    echo
    echo "サンプルの変換: Ch1 を C4 (60) を軸に反転します"
    build/release/cli/varnel-convert --slope 1=-1 --base 1=60 --force \
      samples/c-major-scale.mid build/release/c-major-scale-inverted.mid
    echo "出力: build/release/c-major-scale-inverted.mid"
    ;;
  test)
    install_packages
    build build/release -DCMAKE_BUILD_TYPE=Release
    run_tests build/release
    build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVARNEL_SANITIZE=ON
    run_tests build/sanitize
    ;;
  *)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
