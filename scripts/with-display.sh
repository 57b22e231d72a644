#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb, a window manager with a tray (icewm), a compositor,
# a private D-Bus session and an unlocked keyring on it. Everything started here ends with the command.
set -uo pipefail
num=${TAVO_XVFB_DISPLAY:-$(( 90 + RANDOM % 400 ))}
while [ -e "/tmp/.X11-unix/X$num" ] || [ -e "/tmp/.X$num-lock" ]; do num=$((num + 1)); done
Xvfb ":$num" -screen 0 1920x1080x24 -nolisten tcp >/tmp/xvfb-$num.log 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$num" ] && break; sleep 0.05; done
export DISPLAY=":$num"
unset WAYLAND_DISPLAY
cleanup() { kill "$wm_pid" "$comp_pid" "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; }
trap cleanup EXIT
icewm >/dev/null 2>&1 & wm_pid=$!
xcompmgr >/dev/null 2>&1 & comp_pid=$!
sleep 0.5
# A private session bus with an unlocked login keyring for the credential store.
exec_inner='export $(echo "" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null); "$@"'
dbus-run-session -- bash -c "$exec_inner" inner "$@"
