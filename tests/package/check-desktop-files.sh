#!/usr/bin/env bash
# The desktop's files from the source and build trees, before any package:
#   - the desktop entry and the AppStream metadata pass their validators;
#   - the manual pages render without a complaint from man or groff;
#   - the project's version, the newest AppStream release and the package's
#     changelog name the same version.
#
#   check-desktop-files.sh SOURCE_DIR BUILD_DIR VERSION APP_ID
set -euo pipefail

source_dir=$1
build_dir=$2
version=$3
app_id=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

desktop-file-validate "$source_dir/app/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$source_dir/app/$app_id.metainfo.xml" || fail "appstreamcli validate"

for page in "$build_dir"/man/*.1.gz; do
  # As lintian renders them: UTF-8, the terminal device, every warning.
  warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then fail "man reports for $page:"; echo "$warnings"; else echo "ok: $page"; fi
done
ls "$build_dir"/man/*.1.gz >/dev/null || fail "no manual pages built in $build_dir/man"

release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$source_dir/app/$app_id.metainfo.xml" | head -n 1)
changelog=$(sed -n '1s/^varnel (\([^)]*\)).*/\1/p' "$source_dir/packaging/changelog.in")
if [ "$release" = "$version" ] && [ "$changelog" = "$version" ]; then
  echo "ok: version $version in the project, the AppStream release and the changelog"
else
  fail "versions differ: project $version, AppStream release '$release', changelog '$changelog'"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
