#!/usr/bin/env bash
# Sets up a Debian 12 machine for Varnel, builds it, and starts it or tests it.
#
#   scripts/dev.sh run    install what is missing, build, start the program
#                         (without a display: a sample conversion instead)
#   scripts/dev.sh test   install what is missing, build, run every test,
#                         make the Debian package and check it, then build
#                         and test again under AddressSanitizer and UBSan;
#                         prints how long each phase took
#   scripts/dev.sh build  install what is missing and build (release)
#   scripts/dev.sh package  install what is missing, build, make the Debian
#                         package build/package/varnel_VERSION_amd64.deb
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev libfontconfig-dev fonts-ipafont-gothic
  libfluidsynth-dev timgm6mb-soundfont pulseaudio pulseaudio-utils
  xvfb xauth xdotool imagemagick x11-utils libxcb-damage0-dev libx11-dev
  python3 python3-mido time locales
  librsvg2-bin dpkg-dev fakeroot file lintian appstream desktop-file-utils
  man-db groff-base bash-completion
)

# JACK for live play (varnel-live): jackd2's server and library, in a call of
# their own after the rest, both named together and without recommends.
# libfluidsynth-dev brings JACK1's libjack-dev; installing jackd2 alone would
# remove libfluidsynth-dev with it, while installing both swaps the library
# and keeps FluidSynth. Their recommends are a desktop patchbay (qjackctl)
# and FireWire audio, which nothing here needs; the rest keeps its
# recommends (Xvfb needs xfonts-base, for one).
jack_packages=(jackd2 libjack-jackd2-dev)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# apt_install [OPTION]... PACKAGE...: without questions, also through sudo
# (which does not pass the environment on).
apt_install() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 "$@"
}

install_packages() {
  local missing=() jack_missing=no
  for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
  done
  for p in "${jack_packages[@]}"; do
    installed "$p" || jack_missing=yes
  done
  [ ${#missing[@]} -eq 0 ] && [ "$jack_missing" = no ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt_install "${missing[@]}"
  fi
  if [ "$jack_missing" = yes ]; then
    echo "Installing: ${jack_packages[*]} (without recommends)"
    apt_install --no-install-recommends "${jack_packages[@]}"
  fi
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

# The release build is the Debian package's build as well: installed under
# /usr, with the compiler and linker flags of dpkg-buildflags (all hardening
# on). So the tests run the programs that go into the package, and the
# package is made from the same build instead of a second one. -g is left
# out: the package's programs are stripped.
release_options() {
  local flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g)
  local cxxflags ldflags
  cxxflags="$("${flags[@]}" dpkg-buildflags --get CPPFLAGS) $("${flags[@]}" dpkg-buildflags --get CXXFLAGS)"
  ldflags=$("${flags[@]}" dpkg-buildflags --get LDFLAGS)
  options=(-DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags")
  # Who makes the package; without a name, packaging/CMakeLists.txt says it
  # is a local build.
  options+=("-DVARNEL_PACKAGE_MAINTAINER=${VARNEL_PACKAGE_MAINTAINER:-}")
}

# build PRESET: configure and build build/PRESET as CMakePresets.json says
# (release and sanitize treat warnings as errors).
build() {
  local options=()
  [ "$1" != release ] || release_options
  cmake --preset "$1" "${options[@]}" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# The Debian package, made by CPack from the release build.
make_package() {
  local dir=build/package
  mkdir -p "$dir"
  rm -f "$dir"/varnel_*.deb
  (cd build/release && cpack -G DEB -B "$root/$dir" >/dev/null)
  package_file=$(ls "$dir"/varnel_*.deb)
}

# run_tests PRESET
run_tests() {
  ctest --preset "$1" -j "$jobs"
}

# How long each phase takes: elapsed time, and processor time (user and
# system, of this script and every program it waited for), which other work
# on the machine disturbs less.
phase_times=()
processor_ticks() {
  local fields
  read -r -a fields < <(sed 's/^.*) //' "/proc/$$/stat")
  # utime, stime, cutime and cstime: fields 14 to 17 of stat, counted here from the state (field 3).
  echo $((fields[11] + fields[12] + fields[13] + fields[14]))
}
microseconds() { local now=${EPOCHREALTIME/[.,]/}; echo $((10#$now)); }

# phase_time NAME START_MICROSECONDS START_TICKS: a line of how long since then.
phase_time() {
  awk -v name="$1" -v us=$(($(microseconds) - $2)) -v ticks=$(($(processor_ticks) - $3)) -v hz="$(getconf CLK_TCK)" '
    function clock(s) { s = int(s + 0.5); return sprintf("%d:%02d", s / 60, s % 60) }
    BEGIN { printf "%-16s %6s elapsed %6s processor\n", name, clock(us / 1e6), clock(ticks / hz) }'
}

# timed NAME COMMAND...: runs the command and prints how long it took.
timed() {
  local name=$1
  shift
  local start ticks line
  start=$(microseconds)
  ticks=$(processor_ticks)
  "$@"
  line=$(phase_time "$name" "$start" "$ticks")
  phase_times+=("$line")
  echo "== time: $line"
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
    start=$(microseconds)
    ticks=$(processor_ticks)
    timed "packages" install_packages
    timed "locale" generate_japanese_locale
    timed "release build" build release
    timed "release tests" run_tests release
    timed "package" make_package
    timed "package check" bash tests/package/check-package.sh "$package_file"
    timed "sanitizer build" build sanitize
    timed "sanitizer tests" run_tests sanitize
    echo
    echo "Time by phase (minutes:seconds; processor time is user + system):"
    printf '  %s\n' "${phase_times[@]}" "$(phase_time all "$start" "$ticks")"
    ;;
  package)
    install_packages
    build release
    make_package
    echo "$package_file"
    ;;
  *)
    sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
