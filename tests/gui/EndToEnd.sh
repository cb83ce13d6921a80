#!/usr/bin/env bash
# The real program in a real X server, in Japanese (LANG=ja_JP.UTF-8): start
# it in Xvfb, open ファイル選択's dialog and cancel it, press 変換 with no
# input chosen and dismiss the box that says so, open the settings dialog,
# open a MIDI file with 演奏 and play it with the player's Play button (the
# bar moves, the sound reaches the sound server, the end winds it back),
# choose it as the input and open the check window on it (playing its
# converted copy), load a shipped preset from the menu プリセット and save
# it as the user's own, apply C major mirrored around E3 from the scale
# dialog and save that too, take a screenshot of each window, then quit with
# 終了(&X) and find the temporary folder empty. Then start it once more
# with a file that is not there, as `varnel FILE`, and see the box that
# says so. Last, start it again, drop a folder of MIDI files on it as a file
# manager drops one, choose the output folder in the batch window that
# opens, press 開始 and take a screenshot of the finished table.
#
#   EndToEnd.sh PATH/TO/varnel SCREENSHOT_FOLDER PATH/TO/xdnd-drop
#
# Needs Xvfb, xdotool, ImageMagick, PulseAudio and its utilities; starts and
# stops its own X server and its own PulseAudio server with a null sink, so
# it runs on a machine without a display or a sound card. Where PulseAudio
# cannot start, the player's part is skipped and says why.
set -euo pipefail

program=$1
shots=$2
xdnd_drop=$3
sample="$(cd "$(dirname "$0")/../.." && pwd)/samples/c-major-scale.mid"
midi_samples="$(cd "$(dirname "$0")/../data/midi" && pwd)"
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d)
xvfb_pid=
app_pid=
pulse_pid=
parec_pid=

cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Functions shared with the other scripts in Xvfb: fail, wait_for, window_named,
# shot, click, ends_cleanly, start_xvfb.
source "$(dirname "$0")/x-helpers.sh"

# bar_image SHOT OUT: the scroll bar (16,64, 353 x 17 in the client area) cut
# out of a screenshot of the main window.
bar_image() {
  convert "$1" -crop "353x17+16+$((menu_height + 64))" +repage "$2"
}

# differing_pixels A B: how many pixels of two images differ.
differing_pixels() {
  compare -metric AE "$1" "$2" null: 2>&1 || true
}

# bar_shows REFERENCE: the main window's bar looks as in REFERENCE now.
bar_shows() {
  import -window "$main" "$work/now.png"
  bar_image "$work/now.png" "$work/now-bar.png"
  [ "$(differing_pixels "$work/now-bar.png" "$1")" = 0 ]
}

bar_moved() { ! bar_shows "$work/bar-at-start.png"; }

# The loudest of the 16-bit little-endian samples in a file.
loudest_sample() {
  python3 -c '
import array, sys
data = open(sys.argv[1], "rb").read()
samples = array.array("h", data[: len(data) // 2 * 2])
print(max((abs(s) for s in samples), default=0))' "$1"
}

# A PulseAudio server of our own with one null sink, and the programs started
# from here as its clients; its home and runtime folders are ours too.
start_pulseaudio() {
  local dir="$work/pulse"
  mkdir -m 700 "$dir"
  HOME="$dir" XDG_RUNTIME_DIR="$dir" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
    --log-target=stderr --load="module-null-sink sink_name=varnel_e2e" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    >"$work/pulseaudio.log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$dir/native"
  export HOME="$dir"
  wait_for 15 pactl info
}

start_xvfb
# The program's own temporary folder, to see what it leaves there.
program_tmp="$work/tmp"
mkdir "$program_tmp"

sound=yes
if ! command -v pulseaudio >/dev/null || ! start_pulseaudio; then
  sound=
  echo "SKIP (player): PulseAudio cannot start here: $(cat "$work/pulseaudio.log" 2>/dev/null)"
fi
cp "$sample" "$work/scale.mid"

# start_program [ARGUMENT...]: the program, started in $work as a Japanese
# desktop starts it.
start_program() {
  (cd "$work" && TMPDIR="$program_tmp" XDG_DATA_HOME="$work/data" \
    exec env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=ja_JP.UTF-8 "$program" "$@") \
    >"$work/varnel.log" 2>&1 &
  app_pid=$!
}

start_program

wait_for 30 has_window "Varnel Ver0.1" || fail "no window titled 'Varnel Ver0.1': $(cat "$work/varnel.log")"
main=$(window_named "Varnel Ver0.1")
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 370))
echo "main window: ${WIDTH}x${HEIGHT} at $X,$Y (menu bar $menu_height)"
[ "$WIDTH" -eq 382 ] || fail "main window is $WIDTH wide, not 382"
[ "$menu_height" -gt 10 ] && [ "$menu_height" -lt 40 ] || fail "no room for a menu bar above a 370 high client area"
shot "$main" main-window

# ファイル選択 (Button1 at 8,8, 73 x 25): Qt's open dialog in Japanese, then
# Escape cancels it and the input stays empty.
click "$main" $((8 + 36)) $((menu_height + 8 + 12))
wait_for 15 has_window "OPENファイル名選択" || fail "no open dialog after ファイル選択"
dialog=$(window_named "OPENファイル名選択")
shot "$dialog" open-dialog
xdotool windowfocus --sync "$dialog" key Escape
wait_for 10 no_window "OPENファイル名選択" || fail "Escape did not close the open dialog"
wait_for 10 has_window "Varnel Ver0.1 - " || fail "the caption after a cancelled ファイル選択 is not 'Varnel Ver0.1 - '"

# 変換 (Button3 at 152,8, 57 x 25) with no input file chosen.
click "$main" $((152 + 28)) $((menu_height + 8 + 12))
wait_for 15 has_window "Varnel" || fail "no message box after 変換"
box=$(window_named "Varnel")
shot "$box" message-box
shot root screen-with-message-box
xdotool windowfocus --sync "$box" key Return
wait_for 10 no_window "Varnel" || fail "the message box did not close"
shot "$main" main-window-after-conversion

# 設定 (Button2 at 88,8, 57 x 25), then its OK (480,352, 65 x 25).
click "$main" $((88 + 28)) $((menu_height + 8 + 12))
wait_for 15 has_window "設定" || fail "no settings dialog after 設定"
settings=$(window_named "設定")
eval "$(xdotool getwindowgeometry --shell "$settings")"
echo "settings dialog: ${WIDTH}x${HEIGHT} at $X,$Y"
[ "$WIDTH" -eq 561 ] && [ "$HEIGHT" -eq 384 ] || fail "settings dialog is ${WIDTH}x${HEIGHT}, not 561x384"
shot "$settings" settings-dialog
click "$settings" $((480 + 32)) $((352 + 12))
wait_for 10 no_window "設定" || fail "OK did not close the settings dialog"

if [ -n "$sound" ]; then
  parec --device=varnel_e2e.monitor --raw --format=s16le --rate=44100 --channels=1 \
    >"$work/monitor.raw" 2>"$work/parec.log" &
  parec_pid=$!

  # 演奏 (Button4 at 216,8, 49 x 25): the open dialog starts in the program's
  # folder, where scale.mid is.
  click "$main" $((216 + 24)) $((menu_height + 8 + 12))
  wait_for 15 has_window "OPENファイル名選択" || fail "no open dialog after 演奏"
  dialog=$(window_named "OPENファイル名選択")
  shot "$dialog" play-open-dialog
  # Keys to the focused window: Return sent to the dialog's window alone
  # would leave Qt thinking it is held down.
  xdotool windowfocus --sync "$dialog" type --delay 50 "scale.mid"
  xdotool key Return
  wait_for 10 no_window "OPENファイル名選択" || fail "the open dialog did not close"
  sleep 1  # the main window repaints where the dialog was
  has_window "Varnel" && fail "a box after opening scale.mid: $(cat "$work/varnel.log")"
  shot "$main" player-opened
  bar_image "$shots/player-opened.png" "$work/bar-at-start.png"

  # The player's Play button, the first of three in 16,40, 85 x 20.
  click "$main" $((16 + 14)) $((menu_height + 40 + 10))
  wait_for 10 bar_moved || fail "the scroll bar did not move while playing"
  sleep 1
  shot "$main" player-playing
  bar_image "$shots/player-playing.png" "$work/bar-playing.png"
  echo "scroll bar while playing: $(differing_pixels "$work/bar-at-start.png" "$work/bar-playing.png") pixels changed"
  # The scale lasts 4 seconds; the tick after its end winds it back. Under
  # the sanitizers on a loaded machine the synthesizer falls behind real
  # time (15 seconds were once not enough), hence the wide margin.
  wait_for 30 bar_shows "$work/bar-at-start.png" || fail "the scroll bar did not go back to the start after the end"
  shot "$main" player-after-the-end

  kill "$parec_pid" 2>/dev/null || true
  wait "$parec_pid" 2>/dev/null || true
  parec_pid=
  loudest=$(loudest_sample "$work/monitor.raw")
  echo "sound server's monitor: $(stat -c %s "$work/monitor.raw") bytes, loudest sample $loudest"
  [ "$loudest" -gt 300 ] || fail "no sound reached the sound server: $(cat "$work/parec.log")"
fi

# ファイル選択 (Button1 at 8,8, 73 x 25) chooses scale.mid as the input; the
# open dialog starts in the program's folder.
click "$main" $((8 + 36)) $((menu_height + 8 + 12))
wait_for 15 has_window "OPENファイル名選択" || fail "no open dialog after ファイル選択"
xdotool windowfocus --sync "$(window_named "OPENファイル名選択")" type --delay 50 "scale.mid"
xdotool key Return
wait_for 10 no_window "OPENファイル名選択" || fail "the open dialog did not close"

# menu_item MENU_KEY ITEM_KEY TITLE: the main window's menu item by its
# mnemonics, until a window titled TITLE shows. A busy machine may open the
# menu after the item's key has gone by; the key then does nothing.
menu_item() {
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$main" key "$1"
    sleep 1
    xdotool key "$2"
    wait_for 10 has_window "$3" && return 0
    xdotool key Escape
  done
  return 1
}

# set_first_slope VALUE: 設定(&S) from the ファイル menu by mnemonics, Ch1's
# slope (Edit1, at 48,32 in the dialog, 41 x 20) typed over, OK (at 480,352)
# closes the dialog.
set_first_slope() {
  menu_item alt+f s "設定" || fail "no settings dialog after ファイル → 設定"
  local settings
  settings=$(window_named "設定")
  click "$settings" $((48 + 20)) $((32 + 10))
  xdotool key ctrl+a
  xdotool type --delay 50 "$1"
  click "$settings" $((480 + 32)) $((352 + 12))
  wait_for 10 no_window "設定" || fail "OK did not close the settings dialog"
}

# 表示(&V) → 変換の確認(&K) opens the check window.
check_title="変換の確認 - $work/scale.mid"
menu_item alt+v k "$check_title" || fail "no check window titled '$check_title': $(cat "$work/varnel.log")"
check=$(window_named "$check_title")
sleep 1  # painted
shot "$check" check-window
# Ch1's slope 0.5 sends 64 and 65 of the scale to 62: the check window
# shows the merged key.
set_first_slope 0.5
sleep 1
shot "$check" check-window-merged
# The legend's swatch alone has 10 x 10 pixels of that colour.
merge_pixels=$(convert "$shots/check-window-merged.png" -fill black +opaque "#E08000" -fill white -opaque "#E08000" \
  -format '%[fx:round(mean*w*h)]' info:)
echo "check window after the settings dialog closed: $merge_pixels pixels in the merge colour"
[ "$merge_pixels" -gt 300 ] || fail "the check window shows no merged key after the settings dialog closed"
if [ -n "$sound" ]; then
  # 再生(&P) plays the converted copy, written into the program's temporary folder.
  xdotool windowfocus --sync "$check" key alt+a alt+p
  sleep 1.5
  shot "$check" check-window-playing
  [ -n "$(ls -A "$program_tmp")" ] || fail "no converted copy in the temporary folder while playing"
fi
# Escape closes it, and the converted copy goes with it.
xdotool windowfocus --sync "$check" key Escape
wait_for 10 no_window "$check_title" || fail "Escape did not close the check window"
[ -z "$(ls -A "$program_tmp")" ] || fail "the check window left files behind: $(ls -A "$program_tmp")"

# プリセット(&P) lists the presets shipped beside the program, marked, the
# negative harmonies and the scales in submenus of their own; the user has
# none yet. Opened by its key, the menu stands on 開く; two steps down, past
# the separator, the submenu ネガティブハーモニー opens on C, which loads
# into the settings dialog; 保存(&S)… then writes the settings into the
# user's folder, made for it: the shipped file but for its description and
# group.
shipped_presets="$(dirname "$program")/presets"
user_presets="$work/data/varnel/presets"
xdotool windowfocus --sync "$main" key alt+p
sleep 1
shot root preset-menu-shipped
xdotool key --delay 200 Down Down Right
sleep 1
shot root preset-menu-negative-harmony
xdotool key Return
sleep 1
menu_item alt+p s "設定ファイルに保存" || fail "no save dialog after プリセット → 保存"
xdotool windowfocus --sync "$(window_named "設定ファイルに保存")" type --delay 50 "saved"
xdotool key Return
wait_for 10 no_window "設定ファイルに保存" || fail "the save dialog did not close"
wait_for 10 test -s "$user_presets/saved.json" || fail "no saved.json in $user_presets"
grep -v '^  "description": \|^  "group": ' "$shipped_presets/ネガティブハーモニー C.json" >"$work/negative-harmony-c.json"
cmp "$work/negative-harmony-c.json" "$user_presets/saved.json" ||
  fail "the preset saved after loading ネガティブハーモニー C differs: $(diff "$work/negative-harmony-c.json" "$user_presets/saved.json")"
echo "loaded ネガティブハーモニー C from the menu and saved it as $user_presets/saved.json"
# Opened again, the menu lists the user's preset first.
xdotool windowfocus --sync "$main" key alt+p
sleep 1
shot root preset-menu
xdotool key Escape

# ツール(&T) → 音階(&K)… opens the scale dialog on C major with 反転; its
# axis E3 is typed into 軸(&X), and 適用(&A) writes the mirror into every
# channel but 10. プリセット → 保存 then saves Ch1 with its own table and
# its scale, and Ch10 without.
menu_item alt+t k "音階" || fail "no scale dialog after ツール → 音階"
scale_dialog=$(window_named "音階")
xdotool windowfocus --sync "$scale_dialog" key alt+x
xdotool type --delay 50 "E3"
xdotool key alt+a
sleep 0.5
shot "$scale_dialog" scale-dialog
menu_item alt+p s "設定ファイルに保存" || fail "no save dialog after プリセット → 保存 with the scale dialog open"
xdotool windowfocus --sync "$(window_named "設定ファイルに保存")" type --delay 50 "scale"
xdotool key Return
wait_for 10 no_window "設定ファイルに保存" || fail "the save dialog did not close"
wait_for 10 test -s "$user_presets/scale.json" || fail "no scale.json in $user_presets"
grep -F '{ "channel": 1, "slope": -1, "base": 64, "shift_on": true,' "$user_presets/scale.json" |
  grep -qF '"shift": { "C": -1, "C#": -1, "D": -1, "D#": -1, "E": 0, "F": -1, "F#": -1, "G": -1, "G#": -1, "A": 0, "A#": 0, "B": 0 }, "scale": { "tonic": "C", "mode": "major" } }' ||
  fail "Ch1 after 音階 → 適用 is not C major mirrored around E3: $(grep -F '"channel": 1,' "$user_presets/scale.json")"
grep -F '{ "channel": 10,' "$user_presets/scale.json" | grep -qF '"shift": {' &&
  fail "Ch10, unticked in the scale dialog, has a table: $(grep -F '"channel": 10,' "$user_presets/scale.json")"
echo "applied C major mirrored around E3 from the scale dialog and saved it as $user_presets/scale.json"
xdotool windowfocus --sync "$scale_dialog" key Escape
wait_for 10 no_window "音階" || fail "Escape did not close the scale dialog"

# ファイル(&F), then 終了(&X) by its mnemonic.
click "$main" 20 $((menu_height / 2))
sleep 0.5
shot root file-menu
xdotool key x
ends_cleanly
[ -z "$(ls -A "$program_tmp")" ] || fail "the program left files in its temporary folder: $(ls -A "$program_tmp")"

# `varnel missing.mid` in $work: the file is chosen as the input under its
# full name, and the box says it cannot be opened once the window is there.
start_program missing.mid
wait_for 30 has_window "Varnel Ver0.1 - $work/missing.mid" ||
  fail "no window titled 'Varnel Ver0.1 - $work/missing.mid': $(cat "$work/varnel.log")"
main=$(window_named "Varnel Ver0.1 - $work/missing.mid")
wait_for 15 has_window "Varnel" || fail "no message box for the missing file"
box=$(window_named "Varnel")
shot root screen-with-missing-file-box
xdotool windowfocus --sync "$box" key Return
wait_for 10 no_window "Varnel" || fail "the message box did not close"
# ファイル(&F), then 終了(&X), by their mnemonics.
xdotool windowfocus --sync "$main" key alt+f
sleep 0.5
xdotool key x
ends_cleanly

# A folder dropped on the main window opens the batch window with the MIDI
# files below it. xdotool cannot drag from a file manager; xdnd-drop is the
# drag a file manager makes, under the XDND protocol, and the program takes
# it as any drop. In the folder: public tunes (most need running status,
# which the default settings do not read, so they stop), the files crafted
# to probe readers in a folder of their own, and a file that is not MIDI.
collection="$work/collection"
mkdir -p "$collection/edge-cases" "$work/converted"
cp "$midi_samples"/tunes/Avgvst/*.mid "$collection/"
cp "$midi_samples"/edge-cases/*.mid "$collection/edge-cases/"
echo "not a MIDI file" >"$collection/notes.txt"
inputs=$(find "$collection" -name '*.mid' | wc -l)
start_program
wait_for 30 has_window "Varnel Ver0.1" || fail "no window titled 'Varnel Ver0.1': $(cat "$work/varnel.log")"
main=$(window_named "Varnel Ver0.1")
# Ch1's slope 0.5, so that notes change and collide.
set_first_slope 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"
"$xdnd_drop" "$main" $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) "$collection" || fail "the main window did not take the dropped folder"
wait_for 15 has_window "一括変換" || fail "no batch window after the drop: $(cat "$work/varnel.log")"
batch=$(window_named "一括変換")
sleep 1  # painted
shot "$batch" batch-window-dropped
# The list has the focus; five Tabs on, 参照… opens Qt's folder dialog.
xdotool windowfocus --sync "$batch" key --delay 100 Tab Tab Tab Tab Tab space
wait_for 15 has_window "出力フォルダーを選択" || fail "no folder dialog after 参照…"
xdotool windowfocus --sync "$(window_named "出力フォルダーを選択")" type --delay 20 "$work/converted"
xdotool key Return
wait_for 10 no_window "出力フォルダーを選択" || fail "the folder dialog did not close"
# Back on 参照…: past 確認する to 開始.
xdotool windowfocus --sync "$batch" key --delay 100 Tab Tab space
converted_count() { find "$work/converted" -name '*.mid' | wc -l; }
some_converted() { [ "$(converted_count)" -gt 0 ]; }
all_converted() { [ "$(converted_count)" -eq "$inputs" ]; }
# On a busy machine the keys may reach the window before the focus has come
# back from the folder dialog: then 開始 is clicked (at 11,245 in the
# window, 80 x 20), and a box it might show is in the screenshot.
if ! wait_for 20 some_converted; then
  echo "開始 by the keyboard started nothing; clicking it"
  click "$batch" $((11 + 40)) $((245 + 10))
  sleep 2
  shot "$batch" batch-window-started-by-click
fi
wait_for 60 all_converted || fail "the batch wrote $(converted_count) of $inputs files"
sleep 1  # the summary, painted
has_window "Varnel" && fail "a box during the batch: $(cat "$work/varnel.log")"
shot "$batch" batch-window-finished
echo "batch window: $inputs files dropped as a folder, converted into $work/converted"
xdotool windowfocus --sync "$main" key alt+f
sleep 0.5
xdotool key x
ends_cleanly
echo "PASS: screenshots in $shots"
