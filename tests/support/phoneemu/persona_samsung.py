"""A Samsung SGH-style phone with the AT+ORG organizer: status AT+ORGI?,
read AT+ORGR=n and delete AT+ORGD=n for location n+1. Texts come wrapped in
the bytes 0x02 ... 0x03, as real phones send them. Gammu cannot write here."""

import re

from base import BasePersona

CAPACITY = 100
FIELDS = 24

READ = re.compile(r"^AT\+ORGR=(-?\d+)$", re.I)
DELETE = re.compile(r"^AT\+ORGD=(-?\d+)$", re.I)


def render(location, fields):
    """One +ORGR line: the type's texts wrapped, other texts quoted, numbers bare."""
    fields = [str(f) for f in fields] + [""] * (FIELDS - len(fields))
    fields = fields[:FIELDS]
    if fields[0] == "":
        fields[0] = str(location - 1)
    kind = fields[1]
    out = []
    for number, value in enumerate(fields, 1):
        wrapped = number == 4 or (number == 3 and kind in ("1", "4"))
        if wrapped:
            out.append('"\x02%s\x03"' % value)
        elif value == "" or value.lstrip("-").isdigit():
            out.append(value)
        else:
            out.append('"%s"' % value)
    return "+ORGR: " + ",".join(out)


class Persona(BasePersona):
    manufacturer = "SAMSUNG"
    model = "SGH-E700"
    revision = "E700XEEC1"
    imei = "351234567890123"

    def handle(self, cmd):
        upper = cmd.upper()
        if upper == "AT+ORGI?":
            used = len(self.store.load()["calendar"])
            return ["+ORGI: %d,%d,%d,%d,%d" % (used, CAPACITY, 20, 20, 20), "OK"]
        m = READ.match(cmd)
        if m:
            location = int(m.group(1)) + 1
            if not 1 <= location <= CAPACITY:
                return ["+CME ERROR: 21"]
            entry = self.store.find(self.store.load(), "calendar", location)
            if entry is None:
                return ["OK"]
            return [render(location, entry["orgr"]), "OK"]
        m = DELETE.match(cmd)
        if m:
            location = int(m.group(1)) + 1
            if not 1 <= location <= CAPACITY:
                return ["+CME ERROR: 21"]
            data = self.store.load()
            if self.store.remove(data, "calendar", location):
                self.store.save(data)
            return ["OK"]
        return None
