"""The phone's contents: DIR/phone.json, read before every command and
written after every change, so a test can seed it before the start and read it
at any time.

{"calendar": [entry, ...], "todo": [entry, ...]}
Siemens and OBEX phones: {"location": 1, "luid": "...", "vcal": "BEGIN:VCALENDAR..."}
Samsung phones:          {"location": 1, "orgr": ["161", "1", "Title", ...]}  (24 fields)
"""

import json
import os

KINDS = ("calendar", "todo")


class Store:
    def __init__(self, folder):
        self.path = os.path.join(folder, "phone.json")

    def load(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                data = json.load(f)
        except FileNotFoundError:
            data = {}
        for kind in KINDS:
            data.setdefault(kind, [])
        return data

    def save(self, data):
        for kind in KINDS:
            data[kind].sort(key=lambda e: e["location"])
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(data, f, ensure_ascii=False, indent=1)
            f.write("\n")
        os.replace(tmp, self.path)

    # Small helpers over one loaded state.
    @staticmethod
    def find(data, kind, location):
        for entry in data[kind]:
            if entry["location"] == location:
                return entry
        return None

    @staticmethod
    def remove(data, kind, location):
        before = len(data[kind])
        data[kind] = [e for e in data[kind] if e["location"] != location]
        return len(data[kind]) != before

    @staticmethod
    def put(data, kind, entry):
        Store.remove(data, kind, entry["location"])
        data[kind].append(entry)

    @staticmethod
    def next_free(data, kind, first=1, limit=None):
        used = {e["location"] for e in data[kind]}
        location = first
        while location in used:
            location += 1
        if limit is not None and location > limit:
            return None
        return location


def crlf(text):
    """A vCalendar as the phone sends it: CRLF line ends, whatever was seeded."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    while lines and lines[-1] == "":
        lines.pop()
    return "\r\n".join(lines) + "\r\n"


def _unfold(text):
    out = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if line[:1] in (" ", "\t") and out:
            out[-1] += line[1:]
        elif out and out[-1].endswith("=") and "QUOTED-PRINTABLE" in out[-1].upper().split(":", 1)[0]:
            # Soft line break of a quoted-printable value.
            out[-1] = out[-1][:-1] + line
        else:
            out.append(line)
    return out


def _qp_decode(value):
    raw = bytearray()
    i = 0
    data = value.encode("utf-8")
    while i < len(data):
        if data[i:i + 1] == b"=" and i + 3 <= len(data):
            try:
                raw.append(int(data[i + 1:i + 3], 16))
                i += 3
                continue
            except ValueError:
                pass
        raw.append(data[i])
        i += 1
    return raw.decode("utf-8", errors="replace")


def vcal_property(text, name):
    """The first value of property `name` in a vCalendar text, decoded."""
    for line in _unfold(text):
        head, sep, value = line.partition(":")
        if not sep:
            continue
        params = head.split(";")
        if params[0].upper() != name.upper():
            continue
        if any(p.upper() in ("ENCODING=QUOTED-PRINTABLE", "QUOTED-PRINTABLE") for p in params[1:]):
            value = _qp_decode(value)
        return value.replace("\\,", ",").replace("\\;", ";").replace("\\n", "\n").replace("\\N", "\n")
    return None


def summaries(data, kind):
    """The titles of the stored entries of one kind, in location order."""
    result = []
    for entry in sorted(data[kind], key=lambda e: e["location"]):
        if "vcal" in entry:
            result.append(vcal_property(entry["vcal"], "SUMMARY") or "")
        elif "orgr" in entry:
            fields = entry["orgr"]
            # Appointments and memos keep the title in field 3, the others in 4.
            title = fields[2] if fields[1] in ("1", "4") else fields[3]
            result.append(title)
        else:
            result.append("")
    return result
