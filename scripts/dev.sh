#!/usr/bin/env bash
# Sets up a Debian 12 machine for Varnel, builds it, and starts it or tests it.
#
#   scripts/dev.sh run    install what is missing, build, start the program
#                         (without a display: a sample conversion instead)
#   scripts/dev.sh test   install what is missing, build, run every test,
#                         then again under AddressSanitizer and UBSan
#   scripts/dev.sh build  install what is missing and build (release)
#   scripts/dev.sh package  install what is missing, build the Debian package
#                         build/package/varnel_VERSION_amd64.deb
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev fonts-ipafont-gothic
  libfluidsynth-dev timgm6mb-soundfont pulseaudio pulseaudio-utils
  xvfb xauth xdotool imagemagick x11-utils libx11-dev
  python3 python3-mido time locales
  librsvg2-bin dpkg-dev fakeroot file lintian appstream desktop-file-utils
  man-db groff-base bash-completion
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

# The Japanese locale that the end-to-end test starts the program in, as a
# Japanese desktop does.
generate_japanese_locale() {
  locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\{0,1\}8' && return 0
  echo "Generating the locale ja_JP.UTF-8"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP\.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen
}

# build PRESET: configure and build build/PRESET as CMakePresets.json says
# (release and sanitize treat warnings as errors).
build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# The package is built as Debian builds packages: installed under /usr, with
# the compiler and linker flags of dpkg-buildflags (all hardening on).
build_package() {
  local dir=build/package
  local cxxflags ldflags
  cxxflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) $(
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DVARNEL_BUILD_TESTS=OFF -DVARNEL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$dir" -j "$jobs"
  rm -f "$dir"/varnel_*.deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  package_file=$(ls "$dir"/varnel_*.deb)
}

# run_tests PRESET
run_tests() {
  ctest --preset "$1" -j "$jobs"
}

case "${1:-}" in
  build)
    install_packages
    build release
    ;;
  run)
    install_packages
    build release
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
      exec build/release/app/varnel
    fi
    echo
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the desktop program varnel cannot start here."
    echo "画面がないため varnel は起動できません。画面のない環境では varnel-convert で変換できます:"
    echo "  build/release/cli/varnel-convert --help"
    echo
    echo "サンプルの変換: Ch1 を C3 (60) を軸に反転します"
    build/release/cli/varnel-convert --slope 1=-1 --base 1=60 --force \
      samples/c-major-scale.mid build/release/c-major-scale-inverted.mid
    echo "出力: build/release/c-major-scale-inverted.mid"
    ;;
  test)
    install_packages
    generate_japanese_locale
    build release
    run_tests release
    build sanitize
    run_tests sanitize
    build_package
    bash tests/package/check-package.sh "$package_file"
    ;;
  package)
    install_packages
    build_package
    echo "$package_file"
    ;;
  *)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
