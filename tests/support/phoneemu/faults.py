"""Faults on request: DIR/faults.json, read again before every command.

A list of rules, the first that applies wins:
  {"match": "AT^SBNR", "action": "delay", "seconds": 12}
  {"match": "AT+ORGR=3", "action": "cme", "code": 21}
  actions: delay (seconds), error, cme (code), garbage (text: bytes between
  the echo and the answer, or before the echo with "before_echo": true; Gammu
  then waits out its time-out), unsolicited (lines, default ["RING"], between the echo and the
  answer), silent (no answer to this or any later command), half (half the
  answer's bytes, then nothing for this command), close (the line is gone)
  "skip": N lets the first N matching commands pass, "times": N applies the
  rule N times (default 1, 0 = always).
The match is a substring of the command line, or for OBEX of a label such as
"OBEX GET telecom/cal.vcs".
"""

import json
import os


class Fault:
    def __init__(self, rule):
        self.action = rule.get("action", "error")
        self.seconds = float(rule.get("seconds", 0))
        self.code = int(rule.get("code", 0))
        self.text = rule.get("text", "")
        self.before_echo = bool(rule.get("before_echo", False))
        lines = rule.get("lines")
        if lines is None:
            lines = [rule["text"]] if "text" in rule and self.action == "unsolicited" else ["RING"]
        self.lines = lines

    def __repr__(self):
        return "fault " + self.action


class Faults:
    def __init__(self, folder):
        self.path = os.path.join(folder, "faults.json")
        self.text = None
        self.seen = {}
        self.applied = {}

    def _rules(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            text = ""
        if text != self.text:
            # A new set of rules starts its counts afresh.
            self.text = text
            self.seen = {}
            self.applied = {}
        if not text.strip():
            return []
        try:
            rules = json.loads(text)
        except ValueError:
            return []
        return rules if isinstance(rules, list) else [rules]

    def before(self, label):
        """The fault to apply to the answer to `label`, or None."""
        for index, rule in enumerate(self._rules()):
            match = rule.get("match", "")
            if match not in label:
                continue
            seen = self.seen.get(index, 0)
            self.seen[index] = seen + 1
            if seen < int(rule.get("skip", 0)):
                continue
            times = int(rule.get("times", 1))
            applied = self.applied.get(index, 0)
            if times != 0 and applied >= times:
                continue
            self.applied[index] = applied + 1
            return Fault(rule)
        return None
