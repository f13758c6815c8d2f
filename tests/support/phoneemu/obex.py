"""One OBEX session on the phone's serial line, as a Sony Ericsson phone
speaks it after AT*EOBEX: CONNECT, GET, PUT, SETPATH, ABORT, DISCONNECT.

The objects themselves come from a store with get(name) -> bytes or None
and put(name, body, hard_delete) -> (response code, [(tag, bytes)]).
"""

import struct

CONNECT = 0x80
DISCONNECT = 0x81
PUT = 0x02
GET = 0x03
SETPATH = 0x85
ABORT = 0xFF
FINAL = 0x80

CONTINUE = 0x90
SUCCESS = 0xA0
BAD_REQUEST = 0xC0
NOT_FOUND = 0xC4
INTERNAL_ERROR = 0xD0
NOT_IMPLEMENTED = 0xD1

HI_NAME = 0x01
HI_TYPE = 0x42
HI_LENGTH = 0xC3
HI_TARGET = 0x46
HI_WHO = 0x4A
HI_BODY = 0x48
HI_END_OF_BODY = 0x49
HI_APP_PARAMS = 0x4C
HI_CONNECTION_ID = 0xCB

APP_LUID = 0x01
APP_CHANGE_COUNTER = 0x02
APP_TIMESTAMP = 0x03
APP_HARD_DELETE = 0x12

CONNECTION_ID = b"\x00\x00\x00\x01"
OUR_MAX_PACKET = 0x0400


def parse_headers(data):
    """Headers of one packet as a list of (id, value); a broken header ends the list."""
    headers = []
    pos = 0
    while pos < len(data):
        hid = data[pos]
        kind = hid & 0xC0
        if kind == 0x80:
            if pos + 2 > len(data):
                break
            headers.append((hid, data[pos + 1:pos + 2]))
            pos += 2
        elif kind == 0xC0:
            if pos + 5 > len(data):
                break
            headers.append((hid, data[pos + 1:pos + 5]))
            pos += 5
        else:
            if pos + 3 > len(data):
                break
            length = struct.unpack(">H", data[pos + 1:pos + 3])[0]
            if length < 3 or pos + length > len(data):
                break
            headers.append((hid, data[pos + 3:pos + length]))
            pos += length
    return headers


def header(hid, value=b""):
    kind = hid & 0xC0
    if kind in (0x80, 0xC0):
        return bytes([hid]) + value
    return bytes([hid]) + struct.pack(">H", len(value) + 3) + value


def packet(code, payload=b""):
    return bytes([code]) + struct.pack(">H", len(payload) + 3) + payload


def decode_name(value):
    text = value.decode("utf-16-be", errors="replace")
    return text.rstrip("\x00")


def app_params(value):
    """Tag-length-value triples of an application parameters header."""
    params = {}
    pos = 0
    while pos + 2 <= len(value):
        tag, length = value[pos], value[pos + 1]
        params[tag] = value[pos + 2:pos + 2 + length]
        pos += 2 + length
    return params


def encode_app_params(params):
    return b"".join(bytes([tag, len(v)]) + v for tag, v in params)


class ObexServer:
    """Answers OBEX packets fed to it until the client disconnects.

    Every request is counted through note_command(label); a fault for it
    comes from faults.before(label). An OBEX error answers "error" and "cme"
    (code: the OBEX response code, 0xD0 if none is given); every other fault is
    left in `fault` for the line to apply to the answer.
    """

    def __init__(self, objects, faults=None, note_command=None, max_packet=OUR_MAX_PACKET):
        self.objects = objects
        self.finished = False
        self.fault = None
        self.leftover = b""
        self._faults = faults
        self._note = note_command or (lambda label: None)
        self._max_packet = max_packet
        self._client_max = 0x00FF
        self._buffer = b""
        self._pending_get = None
        self._put = None

    def feed(self, data):
        """Takes bytes from the line; returns the bytes to write back."""
        self._buffer += data
        out = b""
        while len(self._buffer) >= 3 and not self.finished:
            length = struct.unpack(">H", self._buffer[1:3])[0]
            if length < 3:
                self._note("OBEX packet with length %d, dropped" % length)
                self._buffer = b""
                break
            if len(self._buffer) < length:
                break
            raw, self._buffer = self._buffer[:length], self._buffer[length:]
            out += self._handle(raw[0], raw[3:])
        if self.finished:
            self.leftover, self._buffer = self._buffer, b""
        return out

    # Requests

    def _handle(self, opcode, body):
        if opcode == CONNECT:
            return self._connect(body)
        if opcode == DISCONNECT:
            reply = self._answer("OBEX DISCONNECT", packet(SUCCESS))
            self.finished = True
            return reply
        if opcode & 0x7F == GET:
            return self._get(body)
        if opcode & 0x7F == PUT:
            return self._put_part(opcode, body)
        if opcode == ABORT:
            self._pending_get = None
            self._put = None
            return self._answer("OBEX ABORT", packet(SUCCESS))
        # SETPATH and the rest belong to folder browsing, not to IrMC.
        return self._answer("OBEX opcode 0x%02X" % opcode, packet(NOT_IMPLEMENTED))

    def _connect(self, body):
        if len(body) < 4:
            return self._answer("OBEX CONNECT", packet(BAD_REQUEST))
        self._client_max = max(struct.unpack(">H", body[2:4])[0], 0xFF)
        target = b""
        for hid, value in parse_headers(body[4:]):
            if hid == HI_TARGET:
                target = value
        if target != b"IRMC-SYNC":
            return self._answer("OBEX CONNECT %s" % target.hex(), packet(NOT_FOUND))
        payload = bytes([0x10, 0x00]) + struct.pack(">H", self._max_packet)
        payload += header(HI_CONNECTION_ID, CONNECTION_ID) + header(HI_WHO, b"IRMC-SYNC")
        return self._answer("OBEX CONNECT", packet(SUCCESS, payload))

    def _get(self, body):
        names = [decode_name(v) for hid, v in parse_headers(body) if hid == HI_NAME]
        if not names and self._pending_get is not None:
            label, _ = self._pending_get
            return self._answer(label + " (continued)", None)
        label = "OBEX GET %s" % (names[0] if names else "")
        data = self.objects.get(names[0]) if names else None
        if data is None:
            return self._answer(label, packet(NOT_FOUND))
        self._pending_get = (label, data)
        return self._answer(label, None)

    def _next_get_part(self):
        label, data = self._pending_get
        room = min(self._client_max, self._max_packet) - 3 - 3
        part, rest = data[:room], data[room:]
        if rest:
            self._pending_get = (label, rest)
            return packet(CONTINUE, header(HI_BODY, part))
        self._pending_get = None
        return packet(SUCCESS, header(HI_END_OF_BODY, part))

    def _put_part(self, opcode, body):
        first = self._put is None
        if first:
            self._put = {"name": "", "body": b"", "hard_delete": False}
        put = self._put
        for hid, value in parse_headers(body):
            if hid == HI_NAME:
                put["name"] = decode_name(value)
            elif hid in (HI_BODY, HI_END_OF_BODY):
                put["body"] += value
            elif hid == HI_APP_PARAMS and APP_HARD_DELETE in app_params(value):
                put["hard_delete"] = True
        label = "OBEX PUT %s" % put["name"]
        if not opcode & FINAL:
            return self._answer(label if first else label + " (part)", packet(CONTINUE))
        self._put = None
        if not first:
            label += " (last part)"
        fault = self._fault_before(label)
        if fault_kind(fault) in ("error", "cme", "silent", "close"):
            # The phone failed before it stored anything.
            return self._deliver(fault, packet(SUCCESS))
        code, params = self.objects.put(put["name"], put["body"] or None, put["hard_delete"])
        payload = b""
        if params:
            # Gammu reads one tag past the application parameters; a
            # Connection-Id behind them keeps that read inside the packet.
            payload = header(HI_APP_PARAMS, encode_app_params(params))
            payload += header(HI_CONNECTION_ID, CONNECTION_ID)
        return self._deliver(fault, packet(code, payload))

    # Faults

    def _answer(self, label, reply):
        """reply None: the next part of the object being read."""
        fault = self._fault_before(label)
        if reply is None and fault_kind(fault) not in ("error", "cme"):
            reply = self._next_get_part()
        return self._deliver(fault, reply)

    def _fault_before(self, label):
        self._note(label)
        return self._faults.before(label) if self._faults is not None else None

    def _deliver(self, fault, reply):
        kind = fault_kind(fault)
        if kind in ("error", "cme"):
            self._pending_get = None
            self._put = None
            code = getattr(fault, "code", 0)
            return packet(code if 0x40 <= code & 0x7F and code <= 0xFF else INTERNAL_ERROR)
        if kind is not None:
            self.fault = fault
        return reply


def fault_kind(fault):
    return None if fault is None else getattr(fault, "action", fault)
