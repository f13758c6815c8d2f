#!/bin/sh
# Makes docs/fenster-neu.png (1366 x 768, scale 1), docs/fenster-skala2.png
# (1600 x 1000, QT_SCALE_FACTOR=2) and docs/fenster-schwarz.png (the dark look
# "Schwarz", 1366 x 768): in a fresh home, `merilo-cli demo`, its
# gammurc as ~/.gammurc and its profile as the user's, three appointments more
# in the calendar (one all-day, one with a long text); then the window at its
# default size, "Verbinden" and "Vorschau", and the whole screen.
# Usage: scripts/fenster.sh BUILD-DIR   (configured with -DMERILO_SCREENSHOTS=ON)
set -eu
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
shoot() { # SCREEN OUT LOOK [VAR=VALUE...]   (LOOK: the look's number, or - for the default)
    screen=$1 out=$2 look=$3
    shift 3
    work=$(mktemp -d)
    export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
    mkdir -p "$XDG_CONFIG_HOME/Vendrel"
    "$build/bin/merilo-cli" demo "$HOME/merilo-demo" > /dev/null
    cp "$HOME/merilo-demo/gammurc" "$HOME/.gammurc"
    cp "$HOME/merilo-demo/Merilo.conf" "$XDG_CONFIG_HOME/Vendrel/Merilo.conf"
    if [ "$look" != - ]; then
        printf '\n[Workspace]\nApplicationLook=%s\n' "$look" >> "$XDG_CONFIG_HOME/Vendrel/Merilo.conf"
    fi
    python3 - "$HOME/merilo-demo/kalender.ics" <<'PY'
import datetime, sys
path = sys.argv[1]
day = datetime.date.today() + datetime.timedelta(days=3)
d = lambda n: (day + datetime.timedelta(days=n)).strftime("%Y%m%d")
events = ("BEGIN:VEVENT\r\nUID:fenster-1@merilo\r\nDTSTART;VALUE=DATE:%s\r\nDTEND;VALUE=DATE:%s\r\n"
          "SUMMARY:Betriebsausflug\r\nEND:VEVENT\r\n" % (d(0), d(1)))
events += ("BEGIN:VEVENT\r\nUID:fenster-2@merilo\r\nDTSTART:%sT083000\r\nSUMMARY:Jahresgespräch mit der "
           "Abteilungsleitung über Ziele, Weiterbildung und die Vertretung während der Elternzeit im Frühjahr"
           "\r\nEND:VEVENT\r\n" % d(1))
events += "BEGIN:VEVENT\r\nUID:fenster-3@merilo\r\nDTSTART:%sT180000\r\nSUMMARY:Chorprobe\r\nEND:VEVENT\r\n" % d(2)
text = open(path, encoding="utf-8").read().replace("END:VCALENDAR", events + "END:VCALENDAR")
open(path, "w", encoding="utf-8").write(text)
PY
    env "$@" xvfb-run -a -s "-screen 0 ${screen}x24" "$build/bin/merilo-screenshots" --fenster "$out"
    rm -rf "$work"
}
shoot 1366x768 "$root/docs/fenster-neu.png" - QT_SCALE_FACTOR=1
shoot 1600x1000 "$root/docs/fenster-skala2.png" - QT_SCALE_FACTOR=2
shoot 1366x768 "$root/docs/fenster-schwarz.png" 216 QT_SCALE_FACTOR=1
