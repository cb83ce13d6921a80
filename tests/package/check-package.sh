#!/usr/bin/env bash
# Checks a freshly built Debian package of Varnel as a user gets it:
#   - it holds exactly the files it should;
#   - its desktop entry and AppStream metadata pass their validators;
#   - lintian finds no errors (its whole report is printed);
#   - its programs find their libraries (FluidSynth's too, which varnel
#     opens when it first plays, and JACK's, which its Depends name and
#     varnel opens when live play first starts), its
#     varnel-convert converts the sample file, its varnel-live starts and
#     says it finds no server, and man finds its manual pages and renders
#     them cleanly.
#
#   tests/package/check-package.sh build/package/varnel_VERSION_amd64.deb
#
# By default the package is unpacked into a temporary folder (dpkg-deb -x)
# and its programs and manual pages are checked there: the machine stays as
# it was. In CI (CI=true) or when asked (VARNEL_INSTALL_CHECK=1) it is
# installed with apt-get instead, which also shows that its dependencies
# install, and the installed programs and pages are checked; a package that
# was not installed before is removed again at the end.
#
# Needs lintian, appstream, desktop-file-utils, man-db, python3-mido (all
# installed by scripts/dev.sh); installing needs root or sudo.
set -euo pipefail

package_file=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
app_id=io.github.varnel.Varnel
install_check=no
if [ "${CI:-}" = true ] || [ "${VARNEL_INSTALL_CHECK:-}" = 1 ]; then
  install_check=yes
fi
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

work=$(mktemp -d)
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    echo "== removing the package again (it was not installed before)"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y -q -o DPkg::Lock::Timeout=600 varnel >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo; echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

step "package: $(basename "$package_file"), $(stat -c %s "$package_file") bytes"
dpkg-deb --field "$package_file" Package Version Maintainer Installed-Size Depends Recommends
tree=$work/tree
dpkg-deb -x "$package_file" "$tree"

step "the files in the package"
expected=(
  usr/bin/varnel
  usr/bin/varnel-convert
  usr/bin/varnel-live
  usr/share/applications/$app_id.desktop
  usr/share/bash-completion/completions/varnel-convert
  usr/share/bash-completion/completions/varnel-live
  usr/share/doc/varnel/changelog.gz
  usr/share/doc/varnel/copyright
  usr/share/icons/hicolor/scalable/apps/$app_id.svg
  usr/share/man/man1/varnel-convert.1.gz
  usr/share/man/man1/varnel-live.1.gz
  usr/share/man/man1/varnel.1.gz
  usr/share/metainfo/$app_id.metainfo.xml
  usr/share/varnel/help/Varnel.html
  usr/share/varnel/help/live-menu.png
  usr/share/varnel/help/scale-dialog.png
)
for size in 16 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
# The shipped presets, every settings file of presets/.
for preset in "$root"/presets/*.json; do
  expected+=("usr/share/varnel/presets/$(basename "$preset")")
done
differences=$(diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$tree" && find . ! -type d -printf '%P\n' | sort)) ||
  fail "the package's files differ from the expected ones (< missing, > not expected):
$differences"
echo "${#expected[@]} files, as expected"

step "validating the desktop entry and the AppStream metadata in the package"
desktop-file-validate "$tree/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$tree/usr/share/metainfo/$app_id.metainfo.xml"
# The installed tree as a whole: the metadata's launchable entry is there.
appstreamcli validate-tree --no-net "$tree"

step "lintian (every tag, errors fail the check)"
lintian_status=0
report=$(lintian --info --display-info --pedantic --fail-on error "$package_file" 2>&1) || lintian_status=$?
# lintian warns when run as root (as CI runs it); the package is only read.
grep -v '^running with root privileges is not recommended!$' <<<"$report" || true
[ "$lintian_status" -eq 0 ] || fail "lintian found errors (status $lintian_status)"
echo "lintian: no errors"

# install_package: apt-get install of the package, which brings its
# dependencies.
install_package() {
  step "installing with apt-get (CI=${CI:-} VARNEL_INSTALL_CHECK=${VARNEL_INSTALL_CHECK:-})"
  if dpkg-query -W -f='${Status}' varnel 2>/dev/null | grep -q 'install ok installed'; then
    echo "varnel is installed already: it is upgraded in place and stays installed"
  else
    installed_here=yes
  fi
  # Slim Debian images tell dpkg not to unpack manual pages (a path-exclude in
  # /etc/dpkg/dpkg.cfg.d/). A --path-include given to dpkg on its command line
  # comes after those files and wins, for this package's pages only; the
  # machine's setting stays as it is.
  local manual_pages=/usr/share/man/man1/varnel*
  local dpkg_options=()
  local setting option pattern
  for setting in /etc/dpkg/dpkg.cfg.d/*; do
    [ -f "$setting" ] || continue
    while read -r option pattern; do
      # shellcheck disable=SC2053 # the pattern is a glob on purpose
      if [ "$option" = path-exclude ] && [[ /usr/share/man/man1/varnel-convert.1.gz == $pattern ]]; then
        echo "$setting excludes $pattern from unpacking: including $manual_pages for this package"
        dpkg_options=(-o "DPkg::Options::=--path-include=$manual_pages")
      fi
    done < <(sed -n 's/^[[:space:]]*\(path-exclude\)[[:space:]=]*\(.*\)$/\1 \2/p' "$setting")
  done
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 \
    "${dpkg_options[@]}" "$package_file"
}

# The programs and manual pages checked below: the installed ones, or the
# ones in the unpacked tree (with man looking there only).
if [ "$install_check" = yes ]; then
  install_package
  prefix=
  where="installed"
else
  prefix=$tree
  export MANPATH=$tree/usr/share/man
  step "not installing (set VARNEL_INSTALL_CHECK=1 to install it with apt-get, as CI does)"
  where="unpacked into a temporary folder"
fi

step "the programs, $where"
# Libraries come from dpkg-shlibdeps's Depends when installed, from the
# machine (which built them) when unpacked.
for program in "$prefix/usr/bin/varnel" "$prefix/usr/bin/varnel-convert" "$prefix/usr/bin/varnel-live"; do
  [ -x "$program" ] || fail "$program is not there or not executable"
  ! ldd "$program" | grep 'not found' || fail "libraries of $program are missing"
done
echo "every library of varnel, varnel-convert and varnel-live is there"
# FluidSynth's library is not linked: varnel opens it by name when the player
# first opens a file, so the package's Depends must bring it.
synth_library=$(grep -a -o 'libfluidsynth\.so\.[0-9]*' "$prefix/usr/bin/varnel" | head -n 1)
[ -n "$synth_library" ] || fail "varnel names no FluidSynth library"
# (Read whole first: grep -q would leave ldconfig writing into a closed pipe,
# which pipefail counts as a failure.)
grep -q "^[[:space:]]*$synth_library " <<<"$(ldconfig -p)" || fail "$synth_library, which varnel opens to play, is not installed"
echo "$synth_library, which the player opens, is there"
converter=$prefix/usr/bin/varnel-convert
version=$(dpkg-deb --field "$package_file" Version)
[ "$("$converter" --version)" = "varnel-convert $version" ] || fail "--version does not say $version"
# The sample scale, C3 to C4 on channel 1, mirrored around C3 (60).
sample=$root/samples/c-major-scale.mid
"$converter" --slope 1=-1 --base 1=60 "$sample" "$work/mirrored.mid" >"$work/log" ||
  { cat "$work/log"; fail "the conversion did not succeed"; }
[ "$(stat -c %s "$work/mirrored.mid")" = "$(stat -c %s "$sample")" ] || fail "the output's size differs from the input's"
# Debian's python3, where python3-mido is.
notes=$(/usr/bin/python3 -c '
import sys, mido
print(" ".join(str(m.note) for m in mido.MidiFile(sys.argv[1]) if m.type == "note_on" and m.velocity > 0))
' "$work/mirrored.mid")
[ "$notes" = "60 58 56 55 53 51 49 48" ] || fail "mirrored notes are $notes"
echo "$converter converted the sample: notes $notes"
# varnel-live links JACK's library, which dpkg-shlibdeps must have named.
depends=$(dpkg-deb --field "$package_file" Depends)
grep -Eq '(^|[ ,|])(libjack-jackd2-0|libjack0)( |,|$)' <<<"$depends" || fail "Depends names no JACK library: $depends"
# varnel does not link it: the window opens it by name at the first ライブ →
# 開始, so it must be the library the Depends bring.
live_library=$(grep -a -o 'libjack\.so\.[0-9]*' "$prefix/usr/bin/varnel" | head -n 1)
[ -n "$live_library" ] || fail "varnel names no JACK library"
grep -q "^[[:space:]]*$live_library " <<<"$(ldconfig -p)" || fail "$live_library, which varnel opens to play live, is not installed"
if grep -q 'libjack' <<<"$(ldd "$prefix/usr/bin/varnel")"; then fail "varnel links JACK's library, which its start must not load"; fi
echo "$live_library, which varnel opens to play live, is there (and not linked)"
live=$prefix/usr/bin/varnel-live
[ "$("$live" --version)" = "varnel-live $version" ] || fail "varnel-live --version does not say $version"
live_status=0
live_said=$("$live" --server "varnel-package-check-$$" 2>&1) || live_status=$?
[ "$live_status" = 1 ] && grep -q 'JACK サーバーに接続できません' <<<"$live_said" ||
  fail "varnel-live without a server: status $live_status, said: $live_said"
echo "$live starts, and without a server says so (status 1)"

step "the manual pages, $where"
for page in varnel-convert varnel-live varnel; do
  found=$(man -w "$page") || fail "man -w $page finds no page"
  [ "$found" = "$prefix/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page finds $found, not the package's page"
  echo "man -w $page: $found"
  # Rendered without complaints from man or groff.
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$found" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man reports for $page: $warnings"
done

echo
echo "The package passes ($where)."
