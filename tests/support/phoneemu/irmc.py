"""The IrMC calendar object store of a Sony Ericsson phone (level 4, LUIDs).

Events and to-dos live in one store ("cal"): telecom/cal.vcs holds all of
them, telecom/cal/luid/<LUID>.vcs one each, a PUT to telecom/cal/luid/.vcs
adds one and answers with its new LUID. Entries are kept as the vCalendar
text they came with; the phone adds its X-IRMC-LUID line when it sends one.
"""

import re
import time

from obex import (APP_CHANGE_COUNTER, APP_LUID, APP_TIMESTAMP, NOT_FOUND,
                  SUCCESS)

MAXIMUM_RECORDS = 500
LUID_DIGITS = 12

KINDS = (("calendar", "VEVENT"), ("todo", "VTODO"))


def crlf(text):
    return re.sub(r"\r?\n", "\r\n", text)


def component(vcal, name):
    """The BEGIN:<name> ... END:<name> block of a vCalendar text, or None."""
    match = re.search(r"^BEGIN:%s\r?$.*?^END:%s\r?$" % (name, name), vcal,
                      re.MULTILINE | re.DOTALL | re.IGNORECASE)
    return match.group(0) if match else None


def with_luid(block, luid):
    """The block with the phone's X-IRMC-LUID line just before its END line."""
    lines = [l for l in crlf(block).split("\r\n")
             if l and not l.upper().startswith("X-IRMC-LUID:")]
    return "\r\n".join(lines[:-1] + ["X-IRMC-LUID:" + luid, lines[-1]]) + "\r\n"


class IrmcCalendar:
    """Object names Gammu asks for, answered from the phone's contents.

    store has load() -> {"calendar": [...], "todo": [...]} (each entry
    {"location", "luid", "vcal"}) and save(data); the contents are read
    before every request so that a test may change them between two.
    """

    def __init__(self, store, log=None, device=None):
        self.store = store
        self.data = None
        self._log = log or (lambda line: None)
        self._device = device or {}

    def _load(self):
        self.data = self.store.load()
        self.data.setdefault("calendar", [])
        self.data.setdefault("todo", [])

    @property
    def change_counter(self):
        return int(self.data.get("change_counter", 0))

    # What the phone sends

    def entries(self):
        """(kind, entry) of every entry, events first, each list by location."""
        for kind, _ in KINDS:
            for entry in sorted(self.data[kind], key=lambda e: e.get("location", 0)):
                yield kind, entry

    def entry_text(self, kind, entry):
        block = component(entry["vcal"], dict(KINDS)[kind])
        if block is None:
            block = entry["vcal"]
        return with_luid(block, entry["luid"])

    def whole_calendar(self):
        parts = ["BEGIN:VCALENDAR\r\n", "VERSION:1.0\r\n"]
        parts += [self.entry_text(kind, entry) for kind, entry in self.entries()]
        parts.append("END:VCALENDAR\r\n")
        return "".join(parts)

    def info_log(self):
        used = len(self.data["calendar"]) + len(self.data["todo"])
        return ("SN:%s\r\n" % self._device.get("serial", "")
                + "Total-Records:%d\r\n" % used
                + "Last-Used-Index:%d\r\n" % self._last_used()
                + "Maximum-Records:%d\r\n" % MAXIMUM_RECORDS
                + "Free-Records:%d\r\n" % (MAXIMUM_RECORDS - used)
                + "DID:%d\r\n" % self.change_counter
                + "IEL:0x08\r\n"
                + "HD:YES\r\n"
                + "X-IRMC-FIELDS:\r\n")

    def devinfo(self):
        return ("MANU:%s\r\nMOD:%s\r\nSN:%s\r\nIRMC-VERSION:1.1\r\n"
                "CAL-TYPE:VCAL1.0\r\nCAL-LEVEL:4\r\nCAL-HD:YES\r\n"
                % (self._device.get("manufacturer", "Sony Ericsson"),
                   self._device.get("model", ""), self._device.get("serial", "")))

    def get(self, name):
        self._load()
        if name == "telecom/devinfo.txt":
            return self.devinfo().encode()
        if name == "telecom/cal/info.log":
            return self.info_log().encode()
        if name == "telecom/cal.vcs":
            return self.whole_calendar().encode()
        if name == "telecom/cal/luid/cc.log":
            return str(self.change_counter).encode()
        match = re.fullmatch(r"telecom/cal/luid/([0-9A-Fa-f]+)\.vcs", name)
        if match:
            found = self._find(match.group(1))
            if found is None:
                return None
            kind, entry = found
            text = ("BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" + self.entry_text(kind, entry)
                    + "END:VCALENDAR\r\n")
            return text.encode()
        return None

    # What the phone takes

    def put(self, name, body, hard_delete):
        self._load()
        match = re.fullmatch(r"telecom/cal/luid/([0-9A-Fa-f]*)\.vcs", name)
        if not match:
            self._log("PUT to %s: not an IrMC calendar object" % name)
            return NOT_FOUND, []
        luid = match.group(1)
        text = body.decode("utf-8", errors="replace") if body else None
        if text is None:
            return self._delete(luid, hard_delete)
        found = self._find(luid) if luid else None
        if found is None:
            return self._add(text)
        kind, entry = found
        new_kind = self._kind_of(text) or kind
        entry["vcal"] = text
        if new_kind != kind:
            self.data[kind].remove(entry)
            entry["location"] = self._free_location(new_kind)
            self.data[new_kind].append(entry)
        self._changed()
        self._log("changed %s %s" % (new_kind, luid))
        return SUCCESS, self._change_params()

    def _add(self, text):
        kind = self._kind_of(text)
        if kind is None:
            self._log("PUT without VEVENT or VTODO: refused")
            return 0xC0, []
        luid = self._new_luid()
        self.data[kind].append({"location": self._free_location(kind), "luid": luid,
                                "vcal": text})
        self._changed()
        self._log("added %s %s" % (kind, luid))
        return SUCCESS, [(APP_LUID, luid.encode())] + self._change_params()

    def _delete(self, luid, hard_delete):
        found = self._find(luid) if luid else None
        if found is None:
            # A phone keeps no record of what it never held; nothing to undo.
            self._log("delete of unknown LUID %r" % luid)
            return SUCCESS, self._change_params()
        kind, entry = found
        self.data[kind].remove(entry)
        self._changed()
        self._log("deleted %s %s%s" % (kind, luid, " (hard)" if hard_delete else ""))
        return SUCCESS, self._change_params()

    # Helpers

    def _find(self, luid):
        for kind, _ in KINDS:
            for entry in self.data[kind]:
                if entry["luid"].upper() == luid.upper():
                    return kind, entry
        return None

    @staticmethod
    def _kind_of(text):
        for kind, name in KINDS:
            if re.search(r"^BEGIN:%s\r?$" % name, text, re.MULTILINE | re.IGNORECASE):
                return kind
        return None

    def _free_location(self, kind):
        used = {e.get("location", 0) for e in self.data[kind]}
        location = 1
        while location in used:
            location += 1
        return location

    def _last_used(self):
        values = [int(e["luid"], 16) for _, e in self.entries()
                  if re.fullmatch(r"[0-9A-Fa-f]+", e["luid"])]
        return max(values + [int(self.data.get("last_luid", 0))])

    def _new_luid(self):
        # LUIDs are never given twice, even after a deletion.
        value = self._last_used() + 1
        self.data["last_luid"] = value
        return "%0*X" % (LUID_DIGITS, value)

    def _changed(self):
        self.data["change_counter"] = self.change_counter + 1
        self.store.save(self.data)

    def _change_params(self):
        stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime())
        return [(APP_CHANGE_COUNTER, str(self.change_counter).encode()),
                (APP_TIMESTAMP, stamp.encode())]
