#!/usr/bin/env bash
# Live play in the real program, in a real X server, on a JACK server of
# its own (jackd's dummy driver: no sound card needed): jack_midiseq plays a
# loop of two notes, 62 and 64 on channel 1, and jack_midi_dump records what
# comes out. The program is started with JACK_DEFAULT_SERVER naming the
# server; ツール → ライブ → 開始, then 入力 and 出力 connect the two by the keyboard;
# the notes come out as they are, then, once the settings dialog's OK has
# handed over Ch1's slope -1 (mirrored around 60), as 58 and 56. A
# screenshot shows the status bar with ライブ and its counts. Quitting while
# live leaves no note sounding: every note-on that came out has its
# note-off.
#
#   LiveEndToEnd.sh PATH/TO/varnel SCREENSHOT_FOLDER
#
# Needs Xvfb, xdotool, ImageMagick, and jackd2's server and example clients
# (jackd, jack_wait, jack_lsp, jack_midiseq, jack_midi_dump).
set -euo pipefail

program=$(realpath "$1")
shots=$2
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d)
xvfb_pid=
jackd_pid=
seq_pid=
dump_pid=
app_pid=

# running PID: the process has not ended (a child that ended but was not
# waited for yet has ended too).
running() { [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* (.*) Z ' "/proc/$1/stat" 2>/dev/null; }

# stop PID [SECONDS]: SIGTERM, then SIGKILL after SECONDS (5); waited for.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq $((${2:-5} * 10))); do
    running "$1" || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The server last, once its clients have gone, and given time: a jackd
# that does not end by itself leaves its name in JACK's registry of
# servers, which has eight places for the whole machine. (Without real-time
# scheduling on a busy machine, jackd2 sometimes waits 5 s for a leaving
# client's last cycle.)
cleanup() {
  stop "$app_pid"
  stop "$seq_pid"
  stop "$dump_pid"
  stop "$jackd_pid" 20
  stop "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# Functions shared with the other scripts in Xvfb: fail, wait_for, window_named,
# shot, click, ends_cleanly, start_xvfb.
source "$(dirname "$0")/x-helpers.sh"

for tool in Xvfb xdotool import jackd jack_wait jack_lsp jack_midiseq jack_midi_dump; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian: xvfb, xdotool, imagemagick, jackd2)"
done

# The JACK server, and the two clients around the program. Cycles of 1024
# frames (21 ms) give a server without real-time scheduling room on a busy
# machine: a client late for its cycle misses that cycle's events. Its name is the
# build's own, not the run's: a server that did not end cleanly leaves its
# name in JACK's registry of servers, and the next server of that name takes
# its place there.
export JACK_DEFAULT_SERVER="varnel-live-e2e-$(printf '%s' "$program" | cksum | cut -d ' ' -f 1)"
JACK_NO_AUDIO_RESERVATION=1 jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 1024 \
  >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait -w -t 10 >/dev/null 2>&1 || fail "jackd did not start: $(cat "$work/jackd.log")"
# Half a second's loop: 62 for a quarter of a second, then 64 for an eighth.
jack_midiseq seq 24000 0 62 12000 12000 64 6000 >"$work/seq.log" 2>&1 &
seq_pid=$!
stdbuf -oL jack_midi_dump dump >"$work/dump.log" 2>&1 &
dump_pid=$!
has_ports() {
  local ports
  ports=$(jack_lsp)
  for port in "$@"; do grep -qx "$port" <<<"$ports" || return 1; done
}
wait_for 10 has_ports seq:out dump:input || fail "jack_midiseq or jack_midi_dump did not start: $(jack_lsp 2>&1)"

start_xvfb

(cd "$work" && exec env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=ja_JP.UTF-8 HOME="$work" "$program") \
  >"$work/varnel.log" 2>&1 &
app_pid=$!
wait_for 30 has_window "Varnel Ver0.1" || fail "no window titled 'Varnel Ver0.1': $(cat "$work/varnel.log")"
main=$(window_named "Varnel Ver0.1")
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 370))
sleep 1  # painted
shot "$main" live-before
# The status bar's right half, where live play shows its counts.
status_area() { convert "$1" -crop "190x19+190+$((HEIGHT - 19))" +repage "$2"; }
status_area "$shots/live-before.png" "$work/status-before.png"

# live_menu KEY...: ツール(&T) → ライブ(&L) opened by their mnemonics, then the keys.
live_menu() {
  xdotool windowfocus --sync "$main" key alt+t
  sleep 1
  xdotool key --delay 300 l "$@"
}

connected() { jack_lsp -c "$1" | grep -qx "[[:space:]]*$2"; }

# ツール → ライブ → 開始(&S): the client varnel, its two ports.
live_menu s
wait_for 10 has_ports varnel:midi_in varnel:midi_out || fail "no client varnel after ツール → ライブ → 開始: $(jack_lsp 2>&1)"
# ツール → ライブ → 入力(&I) → its first port, seq:out, the only MIDI output of another
# client; 出力(&O) → dump:input likewise.
live_menu i Return
wait_for 10 connected seq:out varnel:midi_in || fail "ツール → ライブ → 入力 did not connect seq:out: $(jack_lsp -c 2>&1)"
live_menu o Return
wait_for 10 connected varnel:midi_out dump:input || fail "ツール → ライブ → 出力 did not connect dump:input: $(jack_lsp -c 2>&1)"
echo "connected: seq:out → varnel:midi_in, varnel:midi_out → dump:input"
wait_for 10 grep -q ' 90 3e 40 ' "$work/dump.log" || fail "62 did not come out as it is: $(cat "$work/dump.log")"
wait_for 10 grep -q ' 90 40 40 ' "$work/dump.log" || fail "64 did not come out as it is: $(cat "$work/dump.log")"

# ファイル → 設定(&S): Ch1's slope (Edit1, at 48,32 in the dialog) -1, then
# OK (at 480,352), which hands the settings over while live.
xdotool windowfocus --sync "$main" key alt+f
sleep 1
xdotool key s
wait_for 15 has_window "設定" || fail "no settings dialog after ファイル → 設定"
settings=$(window_named "設定")
click "$settings" $((48 + 20)) $((32 + 10))
xdotool key ctrl+a
xdotool type --delay 50 -- "-1"
lines_before=$(wc -l <"$work/dump.log")
click "$settings" $((480 + 32)) $((352 + 12))
wait_for 10 no_window "設定" || fail "OK did not close the settings dialog"
mirrored() { tail -n +"$((lines_before + 1))" "$work/dump.log" | grep -q " 90 $1 40 "; }
wait_for 10 mirrored 3a || fail "62 did not come out as 58 after the settings' OK: $(tail "$work/dump.log")"
wait_for 10 mirrored 38 || fail "64 did not come out as 56 after the settings' OK: $(tail "$work/dump.log")"
echo "after the settings dialog's OK: 62 → 58, 64 → 56"

# The status bar's counts, renewed every half second.
sleep 1.5
shot "$main" live-playing
status_area "$shots/live-playing.png" "$work/status-playing.png"
changed=$(compare -metric AE "$work/status-before.png" "$work/status-playing.png" null: 2>&1 || true)
echo "status bar while live: $changed pixels differ from before"
[ "$changed" -gt 50 ] || fail "the status bar shows nothing of live play"
xdotool windowfocus --sync "$main" key alt+t
sleep 0.5
xdotool key l
sleep 1
shot root live-menu
xdotool key Escape Escape

# ファイル → 終了(&X) while live: the program ends with status 0, and every
# note it sent has ended.
xdotool windowfocus --sync "$main" key alt+f
sleep 0.5
xdotool key x
ends_cleanly
sleep 1  # what jack_midi_dump received last, printed
# Per key: note-ons (velocity > 0) less note-offs (8n, or 9n with velocity 0).
# The first event may be the note-off of a note whose note-on went out
# before dump:input was connected: fewer note-ons than note-offs is that.
sounding=$(awk '$2 ~ /^9/ && $4 != "00" { n[$3]++ } $2 ~ /^8/ || ($2 ~ /^9/ && $4 == "00") { n[$3]-- }
  END { for (k in n) if (n[k] > 0) printf "%s:%d ", k, n[k] }' "$work/dump.log")
[ -z "$sounding" ] || fail "notes left sounding after quitting (key:count): $sounding"
echo "after quitting while live: every note that came out has ended ($(grep -c ' note ' "$work/dump.log") notes events)"
echo "PASS: screenshots in $shots"
