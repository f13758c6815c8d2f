#!/usr/bin/python3
"""An emulated mobile phone on a pseudo-terminal, for Gammu's AT drivers.

    phoneemu.py --persona siemens --dir DIR    serve until SIGTERM
    phoneemu.py --dir DIR --summaries calendar print the stored entries' titles

DIR/device        the pseudo-terminal's path (written once it is open)
DIR/phone.json    the phone's contents (store.py), seeded and read by tests
DIR/faults.json   faults on request (faults.py), read before every command
DIR/emulator.log  every command ("> ") and answer ("< ") with a time stamp
DIR/commands      the number of commands so far: AT lines and OBEX requests

Line mode: bytes up to CR form a command; with echo on (as after ATE1, which
Gammu needs) the command is echoed before its answer. A persona answers with
lines (base.py), or with a Prompt: "> ", data up to Ctrl-Z, then its lines.

Binary mode: when a persona sets persona.binary to an object with
feed(data: bytes) -> bytes and a `finished` attribute, every byte read goes to
feed() and what it returns is written back, until `finished` is true; then the
line is back in AT mode (bytes in the object's optional `leftover` are read as
AT input). To have a fault applied to an answer, feed() sets the object's
`fault` attribute (from persona.faults.before(label)) before it returns.
"""

import argparse
import importlib
import os
import select
import signal
import sys
import time
import traceback
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from base import Prompt  # noqa: E402
from faults import Faults  # noqa: E402
from store import Store, summaries  # noqa: E402

CTRL_Z = 0x1A
ESC = 0x1B


def escaped(data):
    out = []
    for b in data:
        if b == 13:
            out.append("\\r")
        elif b == 10:
            out.append("\\n")
        elif b == 92:
            out.append("\\\\")
        elif 32 <= b < 127:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def write_atomic(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


class Emulator:
    def __init__(self, persona_name, folder):
        self.folder = folder
        self.log_file = open(os.path.join(folder, "emulator.log"), "a", encoding="utf-8")
        self.count = 0
        self.store = Store(folder)
        self.faults = Faults(folder)
        module = importlib.import_module("persona_" + persona_name)
        self.persona = module.Persona(folder, self.store, self.faults, self.note_command)
        self.master, self.slave = os.openpty()
        # The slave stays open here so that the line survives Gammu closing
        # and opening it again.
        tty.setraw(self.slave)
        self.device = os.ttyname(self.slave)
        self.line = bytearray()
        self.prompt = None
        self.silent = False
        write_atomic(os.path.join(self.folder, "commands"), "0\n")

    def log(self, direction, text):
        stamp = time.strftime("%H:%M:%S") + ".%03d" % (int(time.time() * 1000) % 1000)
        self.log_file.write("%s %s %s\n" % (stamp, direction, text))
        self.log_file.flush()

    def note_command(self, label):
        self.count += 1
        write_atomic(os.path.join(self.folder, "commands"), "%d\n" % self.count)
        self.log(">", label)

    def send(self, data):
        if not data:
            return
        self.log("<", escaped(data))
        view = memoryview(data)
        while view:
            written = os.write(self.master, view)
            view = view[written:]

    def close_line(self):
        self.log("!", "line closed")
        os.close(self.master)
        os.close(self.slave)
        sys.exit(0)

    def deliver(self, echo, answer, fault):
        """Writes the echo and the answer, bent by the fault if there is one."""
        if fault is None:
            self.send(echo + answer)
            return
        self.log("!", "%s" % fault.action)
        if fault.action == "close":
            self.close_line()
        if fault.action == "silent":
            self.silent = True
            return
        if fault.action == "delay":
            self.send(echo)
            time.sleep(fault.seconds)
            self.send(answer)
        elif fault.action == "garbage":
            noise = fault.text.encode("latin-1", "replace")
            self.send(noise + echo + answer if fault.before_echo else echo + noise + answer)
        elif fault.action == "unsolicited":
            extra = b"".join(b"\r\n" + l.encode("utf-8") + b"\r\n" for l in fault.lines)
            self.send(echo + extra + answer)
        elif fault.action == "half":
            whole = echo + answer
            self.send(whole[: len(whole) // 2])
        elif fault.action == "error":
            self.send(echo + b"\r\nERROR\r\n")
        elif fault.action == "cme":
            self.send(echo + b"\r\n+CME ERROR: %d\r\n" % fault.code)
        else:
            self.send(echo + answer)

    @staticmethod
    def encode_lines(lines):
        out = b""
        for line in lines:
            out += b"\r\n" + (line if isinstance(line, bytes) else line.encode("utf-8")) + b"\r\n"
        return out

    def command(self, raw):
        text = raw.decode("latin-1").strip()
        if not text:
            return
        self.note_command(text)
        if self.silent:
            return
        echo = bytes(raw) + b"\r" if self.persona.echo else b""
        fault = self.faults.before(text)
        if fault is not None and fault.action in ("error", "cme", "close", "silent"):
            self.deliver(echo, b"", fault)
            return
        try:
            reply = self.persona.answer(text)
        except Exception:  # noqa: BLE001 - a broken seed must show in the log, not kill the line
            self.log("!", traceback.format_exc().replace("\n", " | "))
            reply = ["ERROR"]
        if isinstance(reply, Prompt):
            self.send(echo + b"\r\n> ")
            self.prompt = (reply, fault)
            return
        self.deliver(echo, self.encode_lines(reply), fault)

    def prompt_data(self, data, cancelled):
        prompt, fault = self.prompt
        self.prompt = None
        if cancelled:
            self.log(">", "(data cancelled)")
            self.send(b"\r\nOK\r\n")
            return
        self.log(">", "data " + escaped(data) + "^Z")
        try:
            reply = prompt.on_data(data.decode("latin-1"))
        except Exception:  # noqa: BLE001
            self.log("!", traceback.format_exc().replace("\n", " | "))
            reply = ["ERROR"]
        self.deliver(b"", self.encode_lines(reply), fault)

    def feed(self, data):
        for index, b in enumerate(data):
            if self.persona.binary is not None:
                self.feed_binary(data[index:])
                return
            if self.prompt is not None:
                if b == CTRL_Z or b == ESC:
                    typed = bytes(self.line)
                    self.line.clear()
                    self.prompt_data(typed, b == ESC)
                else:
                    self.line.append(b)
                    if self.persona.echo and not self.silent:
                        os.write(self.master, bytes([b]))
                continue
            if b == 13:
                raw = bytes(self.line)
                self.line.clear()
                self.command(raw)
            elif b == 10:
                continue
            elif b in (ESC, CTRL_Z):
                # Cancels whatever was typed, as a modem does.
                self.line.clear()
            else:
                self.line.append(b)

    def feed_binary(self, data):
        binary = self.persona.binary
        self.log(">", "binary " + data.hex())
        answer = binary.feed(bytes(data))
        fault = getattr(binary, "fault", None)
        binary.fault = None
        if self.silent:
            answer = b""
        if answer or fault is not None:
            self.deliver(b"", answer or b"", fault)
        if binary.finished:
            self.persona.binary = None
            leftover = getattr(binary, "leftover", b"")
            if leftover:
                self.feed(leftover)

    def serve(self):
        write_atomic(os.path.join(self.folder, "device"), self.device + "\n")
        self.log("!", "serving %s on %s" % (type(self.persona).__module__, self.device))
        while True:
            ready, _, _ = select.select([self.master], [], [], 1.0)
            if not ready:
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError:
                # Nobody has the line open; try again shortly.
                time.sleep(0.05)
                continue
            if data:
                self.feed(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--persona")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--summaries", choices=["calendar", "todo"])
    args = parser.parse_args()
    if args.summaries:
        for title in summaries(Store(args.dir).load(), args.summaries):
            sys.stdout.write(title.replace("\n", " ") + "\n")
        return
    if not args.persona:
        parser.error("--persona is needed")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    Emulator(args.persona, args.dir).serve()


if __name__ == "__main__":
    main()
