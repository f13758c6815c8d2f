"""What every emulated phone shares: the AT start-up commands Gammu sends.

A persona (persona_<name>.py, class Persona(BasePersona)) sets the identity
attributes and overrides handle(cmd). An answer is a list of lines whose last
is the final result ("OK", "ERROR", "+CME ERROR: n"), or a Prompt for commands
that take data after "> " up to Ctrl-Z, or None for a command it does not know
(the base then tries the common commands, and answers ERROR at last).

What a persona has:
  self.store    Store of DIR/phone.json (load() before use, save(data) after a change)
  self.faults   Faults of DIR/faults.json (before(label) -> Fault or None)
  self.folder   DIR
  self.binary   set it to an object with feed(data: bytes) -> bytes and a
                `finished` attribute to take the line out of AT mode (AT+OBEX);
                see phoneemu.py
  self.note_command(label)  counts and logs a command the line does not see
                as an AT line (an OBEX request)
"""


class Prompt:
    """Answer "> " and hand the data typed up to Ctrl-Z to on_data(text),
    which returns the answer lines."""

    def __init__(self, on_data):
        self.on_data = on_data


class BasePersona:
    manufacturer = "Generic"
    model = "Modem"
    revision = "1.0"
    imei = "350000000000001"
    charsets = ("GSM", "UCS2")

    def __init__(self, folder, store, faults, note_command):
        self.folder = folder
        self.store = store
        self.faults = faults
        self.note_command = note_command
        self.binary = None
        self.echo = True
        self.charset = "GSM"

    def handle(self, cmd):
        return None

    def answer(self, cmd):
        reply = self.handle(cmd)
        if reply is None:
            reply = self.handle_common(cmd)
        if reply is None:
            reply = ["ERROR"]
        return reply

    def handle_common(self, cmd):
        upper = cmd.upper()
        if upper in ("AT", "AT+CFUN=1"):
            return ["OK"]
        if upper in ("ATE1", "ATE"):
            self.echo = True
            return ["OK"]
        if upper == "ATE0":
            self.echo = False
            return ["OK"]
        if upper == "ATZ":
            self.echo = True
            self.charset = "GSM"
            return ["OK"]
        if upper in ("AT+CMEE=1", "AT+CMEE=2", "AT+CMEE=0"):
            return ["OK"]
        if upper == "AT+CSCS?":
            return ['+CSCS: "%s"' % self.charset, "OK"]
        if upper == "AT+CSCS=?":
            return ["+CSCS: (%s)" % ",".join('"%s"' % c for c in self.charsets), "OK"]
        if upper.startswith("AT+CSCS="):
            wanted = cmd[8:].strip('"')
            if wanted in self.charsets:
                self.charset = wanted
                return ["OK"]
            return ["+CME ERROR: 4"]
        if upper == "AT+CGMI":
            return [self.manufacturer, "OK"]
        if upper == "AT+CGMM":
            return [self.model, "OK"]
        if upper == "AT+CGMR":
            return [self.revision, "OK"]
        if upper == "AT+CGSN":
            return [self.imei, "OK"]
        return None
