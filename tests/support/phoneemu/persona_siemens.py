"""A Siemens S55-style phone: vCalendar entries in 50 slots, read and written
as hex through AT^SBNR / AT^SBNW. No to-dos, no calendar status."""

import re

from base import BasePersona, Prompt
from store import crlf

SLOTS = 50
# Gammu reads an entry into a 354-byte buffer (siemens.c); a longer entry
# would overrun it, so this phone refuses to store one.
MAX_ENTRY = 354
FRAME_HEX = 352

READ = re.compile(r'^AT\^SBNR="vcs",(-?\d+)$', re.I)
DELETE = re.compile(r'^AT\^SBNW="vcs",(-?\d+),0$', re.I)
WRITE = re.compile(r'^AT\^SBNW="vcs",(-?\d+),(\d+),(\d+)$', re.I)


class Persona(BasePersona):
    manufacturer = "SIEMENS"
    model = "S55"
    revision = "21"
    imei = "350123451234560"

    def __init__(self, *args):
        super().__init__(*args)
        self.frames = {}

    def handle(self, cmd):
        if cmd.upper() == "AT^SBNR=?":
            return ['^SBNR: ("vcs",(1-%d))' % SLOTS, "OK"]
        m = READ.match(cmd)
        if m:
            return self.read(int(m.group(1)))
        m = DELETE.match(cmd)
        if m:
            return self.delete(int(m.group(1)))
        m = WRITE.match(cmd)
        if m:
            location, frame, frames = (int(g) for g in m.groups())
            if not 1 <= location <= SLOTS or not 1 <= frame <= frames:
                return ["+CME ERROR: 21"]
            return Prompt(lambda data: self.write(location, frame, frames, data))
        return None

    def read(self, location):
        if not 1 <= location <= SLOTS:
            return ["+CME ERROR: 21"]
        entry = self.store.find(self.store.load(), "calendar", location)
        if entry is None:
            return ["+CME ERROR: 100"]
        hexed = crlf(entry["vcal"]).encode("utf-8").hex().upper()
        chunks = [hexed[i:i + FRAME_HEX] for i in range(0, len(hexed), FRAME_HEX)] or [""]
        lines = []
        for number, chunk in enumerate(chunks, 1):
            lines.append('^SBNR: "vcs",%d,%d,%d' % (location, number, len(chunks)))
            lines.append(chunk)
        return lines + ["OK"]

    def delete(self, location):
        if not 1 <= location <= SLOTS:
            return ["+CME ERROR: 21"]
        data = self.store.load()
        if self.store.remove(data, "calendar", location):
            self.store.save(data)
        return ["OK"]

    def write(self, location, frame, frames, text):
        hexed = text.strip()
        if frame == 1:
            self.frames[location] = []
        parts = self.frames.setdefault(location, [])
        parts.append(hexed)
        if frame < frames:
            return ["OK"]
        del self.frames[location]
        try:
            raw = bytes.fromhex("".join(parts))
        except ValueError:
            return ["+CME ERROR: 4"]
        if len(raw) > MAX_ENTRY:
            return ["+CME ERROR: 24"]
        try:
            vcal = raw.decode("utf-8")
        except UnicodeDecodeError:
            vcal = raw.decode("latin-1")
        data = self.store.load()
        self.store.put(data, "calendar", {"location": location, "vcal": vcal})
        self.store.save(data)
        return ["OK"]
