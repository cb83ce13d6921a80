#!/usr/bin/env bash
# Converts a generated Standard MIDI File of SIZE_MB megabytes (default 1024)
# and a 1 MB one, checks every output byte, and prints the converter's peak
# memory for both: it must not grow with the file. Not part of ctest (it
# writes two files of SIZE_MB and takes a while); run it by hand:
#
#   tests/cli/large-input.sh [CONVERTER] [SIZE_MB]
#
# CONVERTER defaults to build/release/cli/varnel-convert. Needs GNU time.
set -euo pipefail

cd "$(dirname "$0")/../.."
converter=${1:-build/release/cli/varnel-convert}
size_mb=${2:-1024}
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-large-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One track of note-on/note-off pairs on channel 0 (note 3C), then the end of
# track; with slope -1 and base 62 every 3C becomes 40.
write_song() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
path, megabytes, note = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
pair = bytes([0x00, 0x90, note, 0x40, 0x00, 0x80, note, 0x00])
pairs = megabytes * (1 << 20) // len(pair)
header = bytes.fromhex('4D546864 00000006 0000 0001 0060')
block = pair * 8192
with open(path, 'wb') as out:
    out.write(header + b'MTrk' + (pairs * len(pair) + 4).to_bytes(4, 'big'))
    for _ in range(pairs // 8192):
        out.write(block)
    out.write(pair * (pairs % 8192) + bytes.fromhex('00FF2F00'))
PY
}

# Converts MB megabytes; prints the peak resident memory in kilobytes.
convert() {
  local mb=$1
  write_song "$work/in.mid" "$mb" 3C
  write_song "$work/expected.mid" "$mb" 40
  /usr/bin/time -f '%M %e' -o "$work/time" "$converter" --force --slope 1=-1 --base 1=62 \
    "$work/in.mid" "$work/out.mid" >"$work/log"
  tail -n 1 "$work/log" | grep -qx '終了' || { echo "conversion of $mb MB did not finish" >&2; exit 1; }
  cmp "$work/out.mid" "$work/expected.mid" || { echo "output of $mb MB differs" >&2; exit 1; }
  read -r kilobytes seconds <"$work/time"
  echo "$mb MB: peak memory $kilobytes kB, $seconds s" >&2
  rm -f "$work"/*.mid
  echo "$kilobytes"
}

small=$(convert 1)
large=$(convert "$size_mb")
# Flat: within 1 MB of the small file's peak.
if [ "$large" -gt $((small + 1024)) ]; then
  echo "peak memory grows with the file: $small kB for 1 MB, $large kB for $size_mb MB" >&2
  exit 1
fi
echo "peak memory flat: $small kB for 1 MB, $large kB for $size_mb MB"
