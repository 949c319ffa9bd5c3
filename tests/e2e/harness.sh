#!/usr/bin/env bash
# Runs one command inside a private, throw-away X11 desktop and returns its exit code.
#
#   tests/e2e/harness.sh [options] -- <command> [args...]
#
# Options:
#   --monitors N   1 (default) or 2. With 2 the screen is twice as wide and RandR shows two
#                  side-by-side monitors of the chosen size: the left one carries the
#                  screen's output, the right one has no output of its own.
#   --size WxH     size of one monitor in pixels (default 1920x1080).
#   --no-wm        do not start the window manager.
#   --no-a11y      leave AT-SPI switched off (org.a11y.Status IsEnabled stays false); the
#                  accessibility bus can still be started by whoever asks for it.
#
# For the run it starts, each on its own and in this order:
#   - Xvfb on a free display number (chosen by the server through -displayfd), 24-bit colour,
#     no TCP, with a fresh MIT cookie in a private Xauthority file;
#   - a D-Bus session bus (dbus-daemon --session) on a private socket;
#   - openbox as the window manager (EWMH: _NET_CLIENT_LIST_STACKING, _NET_WM_STATE, ...);
#   - the AT-SPI accessibility bus (at-spi-bus-launcher, activated inside the session bus),
#     switched on unless --no-a11y.
# The command then runs with these variables set:
#   DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR (a private 0700 folder),
#   NO_AT_BRIDGE=0, GTK_A11Y=atspi, GNOME_ACCESSIBILITY=1, QT_ACCESSIBILITY=1 (toolkits load
#   their AT-SPI bridge), GSETTINGS_BACKEND=memory (nothing of the run reaches the user's
#   settings database), TAMBERLYN_E2E_MONITORS (the number of monitors).
# HOME and the XDG folders other than XDG_RUNTIME_DIR are left as they are; a command that must
# not touch the user's folders sets them itself.
#
# Exit status: the command's own; 128+N when the command was killed by signal N, or when the
# harness itself was stopped by SIGINT/SIGTERM/SIGHUP; 125 when the desktop could not be set up
# (the reason and the logs of the servers go to stderr).
# Everything the run started is stopped by process id on every way out (also on failure and on
# SIGINT/SIGTERM), and the run's folder is removed. The processes of the run are found by the
# variable TAMBERLYN_E2E_RUN in their initial environment (it reaches everything started from
# the run, also services the buses start on demand) and by the command's session.
# Runs in parallel with other runs: nothing is shared but /tmp/.X11-unix.
set -uo pipefail

usage() {
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 125
}

monitors=1
size=1920x1080
want_wm=1
want_a11y=1
while (($#)); do
  case "$1" in
    --monitors) monitors=${2:-}; shift 2 || usage ;;
    --size) size=${2:-}; shift 2 || usage ;;
    --no-wm) want_wm=0; shift ;;
    --no-a11y) want_a11y=0; shift ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) echo "harness: unknown option $1" >&2; usage ;;
  esac
done
(($#)) || usage
[[ $monitors == 1 || $monitors == 2 ]] || { echo "harness: --monitors takes 1 or 2" >&2; exit 125; }
[[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "harness: --size takes WxH" >&2; exit 125; }
mon_w=${BASH_REMATCH[1]}
mon_h=${BASH_REMATCH[2]}
((mon_w > 0 && mon_h > 0)) || { echo "harness: --size takes WxH" >&2; exit 125; }

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/tamberlyn-e2e.XXXXXXXX") || exit 125
chmod 700 "$run_dir"

xvfb_pid=""
cmd_pid=""
stop_signal=0

# Every process of the run carries this variable in its initial environment (the harness
# itself does not), also those that the buses start on demand and that are nobody's child.
marker="TAMBERLYN_E2E_RUN=$run_dir"

# The members of session $1.
session_pids() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -r -a fields <<<"${line##*) }"  # state ppid pgrp session ...
    [[ ${fields[3]} == "$1" ]] && echo "${line%% *}"
  done
}

# The process ids of the run: those with the marker, and the members of the command's session.
run_pids() {
  grep -lsz -x -F "$marker" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
  [[ -n $cmd_pid ]] && session_pids "$cmd_pid"
  [[ -n $xvfb_pid ]] && echo "$xvfb_pid"
}

# Whether a process still runs (a zombie waiting for its parent does not).
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# SIGTERM to every process of the run, up to 3 s of grace, then SIGKILL.
stop_all() {
  local pids pid alive i
  pids=$(run_pids | sort -u | grep -v -x -e "$$" -e '')
  [[ -n $pids ]] || return 0
  kill -TERM $pids 2>/dev/null
  for ((i = 0; i < 30; i++)); do
    alive=""
    for pid in $pids; do
      running "$pid" && alive="$alive $pid"
    done
    pids=$alive
    [[ -n $pids ]] || break
    sleep 0.1
  done
  [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
  wait 2>/dev/null
}

teardown() {
  trap - EXIT INT TERM HUP
  stop_all
  rm -rf "$run_dir"
}

on_signal() {
  stop_signal=$1
  if [[ -n $cmd_pid ]]; then
    kill "-$1" "$cmd_pid" 2>/dev/null
  else
    teardown
    exit $((128 + $1))
  fi
}

trap teardown EXIT
trap 'on_signal 2' INT
trap 'on_signal 15' TERM
trap 'on_signal 1' HUP

fail() {
  echo "harness: $*" >&2
  local log
  for log in "$run_dir"/*.log; do
    [[ -s $log ]] || continue
    echo "--- ${log##*/}" >&2
    tail -n 20 "$log" >&2
  done
  exit 125
}

# A ceiling for each step of setting up the desktop: far beyond the few seconds a step takes
# beside a full test run on every core, so that only a hang reaches it (in tenths of a second).
step_ceiling=1200

# Waits up to $1 tenths of a second for the command "${@:2}" to succeed.
wait_for() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    ((stop_signal)) && return 1
    sleep 0.1
  done
  return 1
}

# --- X server -------------------------------------------------------------------------------
screen_w=$((mon_w * monitors))
cookie=$(mcookie) || fail "mcookie failed"
export XAUTHORITY="$run_dir/Xauthority"
# The server reads every cookie of the file; the display number is not known yet.
(umask 077 && : >"$XAUTHORITY")
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie" || fail "xauth failed"

env "$marker" Xvfb -displayfd 3 -screen 0 "${screen_w}x${mon_h}x24" -nolisten tcp -noreset \
  -auth "$XAUTHORITY" 3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
has_display() { [[ -s $run_dir/display ]] && kill -0 "$xvfb_pid"; }
wait_for "$step_ceiling" has_display || fail "Xvfb did not start"
display_no=$(tr -dc '0-9' <"$run_dir/display")
[[ -n $display_no ]] || fail "Xvfb reported no display number"
export DISPLAY=":$display_no"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$cookie" || fail "xauth failed"
wait_for "$step_ceiling" xprop -root _XROOTPMAP_ID || fail "cannot talk to Xvfb on $DISPLAY"

if ((monitors == 2)); then
  mm_w=$((mon_w * 254 / 960))
  mm_h=$((mon_h * 254 / 960))
  xrandr --setmonitor tamberlyn-left "${mon_w}/${mm_w}x${mon_h}/${mm_h}+0+0" screen \
    >>"$run_dir/xrandr.log" 2>&1 || fail "xrandr --setmonitor failed"
  xrandr --setmonitor tamberlyn-right "${mon_w}/${mm_w}x${mon_h}/${mm_h}+${mon_w}+0" none \
    >>"$run_dir/xrandr.log" 2>&1 || fail "xrandr --setmonitor failed"
  count=$(xrandr --listactivemonitors 2>/dev/null | sed -n 's/^Monitors: //p')
  [[ $count == 2 ]] || fail "RandR shows $count monitors instead of 2"
fi
export TAMBERLYN_E2E_MONITORS=$monitors

# --- session bus ------------------------------------------------------------------------------
export XDG_RUNTIME_DIR="$run_dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=0 GTK_A11Y=atspi GNOME_ACCESSIBILITY=1 QT_ACCESSIBILITY=1
export GSETTINGS_BACKEND=memory
unset AT_SPI_BUS_ADDRESS
bus_info=$(env "$marker" dbus-daemon --session --fork --nopidfile --address="unix:path=$run_dir/bus" \
  --print-address=1 --print-pid=1 2>"$run_dir/dbus.log") || fail "dbus-daemon did not start"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
[[ -n $DBUS_SESSION_BUS_ADDRESS ]] || fail "dbus-daemon said: $bus_info"

# --- window manager ---------------------------------------------------------------------------
if ((want_wm)); then
  env "$marker" openbox --sm-disable >"$run_dir/openbox.log" 2>&1 &
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_for "$step_ceiling" wm_ready || fail "openbox did not start"
fi

# --- accessibility bus ------------------------------------------------------------------------
a11y_call() {
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "$@"
}
wait_for "$step_ceiling" a11y_call org.a11y.Bus.GetAddress || fail "the AT-SPI bus did not start"
if ((want_a11y)); then
  a11y_call org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null 2>&1 || fail "cannot switch AT-SPI on"
  a11y_on() {
    a11y_call org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled |
      grep -q 'boolean true'
  }
  wait_for "$step_ceiling" a11y_on || fail "AT-SPI stays off"
fi

# --- the command ------------------------------------------------------------------------------
((stop_signal)) && exit $((128 + stop_signal))
# Its own session and process group, so that whatever it leaves behind can be found.
env "$marker" setsid "$@" &
cmd_pid=$!
rc=0
while :; do
  wait "$cmd_pid" 2>/dev/null
  rc=$?
  # A trapped signal interrupts wait; wait again until the command has really ended.
  kill -0 "$cmd_pid" 2>/dev/null || break
done
# Whatever the command left running is stopped with the rest, on the way out.
((stop_signal)) && exit $((128 + stop_signal))
exit "$rc"
