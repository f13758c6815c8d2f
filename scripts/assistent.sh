#!/bin/sh
# Makes docs/assistent.png: the first-run assistant as it opens in a fresh
# home (no ~/.gammurc, no calendar; shown as /home/anna), with a USB, a
# Bluetooth and a serial device in a stand-in /dev folder.
# Usage: scripts/assistent.sh BUILD-DIR   (configured with -DMERILO_SCREENSHOTS=ON)
set -eu
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$work/dev"
touch "$work/dev/ttyACM0" "$work/dev/rfcomm0" "$work/dev/ttyS0"
# Nothing is written under HOME: the assistant only reads ~/.gammurc.
HOME=/home/anna xvfb-run -a -s "-screen 0 1366x768x24" "$build/bin/merilo-screenshots" --assistent "$work/dev" "$root/docs/assistent.png"
