#!/bin/sh
# Makes docs/fenster-vorschau.png and docs/fenster-lauf.png under Xvfb from a
# fresh demo folder with 24 new appointments in its calendar, and
# docs/konflikt.png, the question for a conflict.
# Usage: scripts/screenshots.sh BUILD-DIR   (configured with -DMERILO_SCREENSHOTS=ON)
set -eu
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export MERILO_NO_SYNC_PAUSE=1
"$build/bin/merilo-cli" demo "$work/demo" > /dev/null
# 24 appointments more, on the following days at 9 o'clock.
python3 - "$work/demo/kalender.ics" <<'PY'
import datetime, sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
events = ""
day = datetime.date.today()
for i in range(1, 25):
    d = day + datetime.timedelta(days=i)
    events += ("BEGIN:VEVENT\r\nUID:bild-%d@merilo\r\nDTSTART:%sT090000\r\nSUMMARY:Besprechung %d\r\nEND:VEVENT\r\n"
               % (i, d.strftime("%Y%m%d"), i))
text = text.replace("END:VCALENDAR", events + "END:VCALENDAR")
open(path, "w", encoding="utf-8").write(text)
PY
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/merilo-screenshots" "$work/demo" "$root/docs"
