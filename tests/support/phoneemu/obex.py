"""One OBEX session on the phone's serial line, as a Sony Ericsson phone
speaks it after AT*EOBEX: CONNECT, GET, PUT, SETPATH, ABORT, DISCONNECT.

The objects themselves come from a store with get(name) -> bytes or None
and put(name, body, hard_delete) -> (response code, [(tag, bytes)]).
"""

import struct
import time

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
    """Answers OBEX packets fed to it until the client disconnects."""

    def __init__(self, objects, log=None, faults=None, max_packet=OUR_MAX_PACKET,
                 count=None):
        self.objects = objects
        self.finished = False
        self.closed = False
        self.requests = 0
        self._log = log or (lambda line: None)
        self._faults = faults
        self._count = count or (lambda label: None)
        self._max_packet = max_packet
        self._client_max = 0x00FF
        self._buffer = b""
        self._pending_get = None
        self._put = None

    def feed(self, data):
        """Takes bytes from the line; returns the bytes to write back."""
        self._buffer += data
        out = b""
        while len(self._buffer) >= 3 and not self.finished and not self.closed:
            length = struct.unpack(">H", self._buffer[1:3])[0]
            if length < 3:
                self._log("OBEX packet with length %d: dropped the buffer" % length)
                self._buffer = b""
                break
            if len(self._buffer) < length:
                break
            raw, self._buffer = self._buffer[:length], self._buffer[length:]
            out += self._handle(raw[0], raw[3:])
        return out

    # Request handling

    def _handle(self, opcode, body):
        if opcode == CONNECT:
            return self._connect(body)
        if opcode == DISCONNECT:
            return self._answer("OBEX DISCONNECT", packet(SUCCESS), done=True)
        if opcode & 0x7F == GET:
            return self._get(opcode, body)
        if opcode & 0x7F == PUT:
            return self._put_part(opcode, body)
        if opcode == SETPATH:
            self._log("OBEX SETPATH: not in IrMC")
            return packet(NOT_IMPLEMENTED)
        if opcode == ABORT:
            self._pending_get = None
            self._put = None
            return self._answer("OBEX ABORT", packet(SUCCESS))
        self._log("OBEX unknown opcode 0x%02X" % opcode)
        return packet(BAD_REQUEST)

    def _connect(self, body):
        if len(body) < 4:
            return self._answer("OBEX CONNECT", packet(BAD_REQUEST))
        version, flags, client_max = body[0], body[1], struct.unpack(">H", body[2:4])[0]
        self._client_max = max(client_max, 0xFF)
        target = b""
        for hid, value in parse_headers(body[4:]):
            if hid == HI_TARGET:
                target = value
        self._log("OBEX CONNECT version 0x%02X flags 0x%02X max %d target %r"
                  % (version, flags, client_max, target.decode("latin-1")))
        if target != b"IRMC-SYNC":
            return self._answer("OBEX CONNECT", packet(NOT_FOUND))
        payload = bytes([0x10, 0x00]) + struct.pack(">H", self._max_packet)
        payload += header(HI_CONNECTION_ID, CONNECTION_ID) + header(HI_WHO, b"IRMC-SYNC")
        return self._answer("OBEX CONNECT", packet(SUCCESS, payload))

    def _get(self, opcode, body):
        headers = parse_headers(body)
        names = [decode_name(v) for hid, v in headers if hid == HI_NAME]
        if names or self._pending_get is None:
            name = names[0] if names else ""
            data = self.objects.get(name)
            label = "OBEX GET %s" % name
            if data is None:
                self._log("%s: not found" % label)
                return self._answer(label, packet(NOT_FOUND), error_code=NOT_FOUND)
            self._pending_get = (label, data)
            self._log("%s: %d bytes" % (label, len(data)))
            return self._answer(label, self._next_get_part())
        # A continuation asks for the next part of the same object.
        return self._next_get_part()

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
        if self._put is None:
            self._put = {"name": None, "body": b"", "hard_delete": False, "has_body": False}
        put = self._put
        for hid, value in parse_headers(body):
            if hid == HI_NAME:
                put["name"] = decode_name(value)
            elif hid in (HI_BODY, HI_END_OF_BODY):
                put["body"] += value
                put["has_body"] = True
            elif hid == HI_APP_PARAMS:
                if APP_HARD_DELETE in app_params(value):
                    put["hard_delete"] = True
        if not opcode & FINAL:
            return packet(CONTINUE)
        self._put = None
        name = put["name"] or ""
        label = "OBEX PUT %s" % name
        data = put["body"] if put["has_body"] and put["body"] else None
        self._log("%s: %s%s" % (label,
                                "%d bytes" % len(data) if data else "empty",
                                ", hard delete" if put["hard_delete"] else ""))
        action = self._fault_before(label)
        if action in ("error", "silent", "close"):
            return self._apply_fault(label, action, lambda: packet(SUCCESS))
        code, params = self.objects.put(name, data, put["hard_delete"])
        payload = b""
        if params:
            # Gammu reads one tag past the application parameters; a
            # Connection-Id behind them keeps that read inside the packet.
            payload = header(HI_APP_PARAMS, encode_app_params(params))
            payload += header(HI_CONNECTION_ID, CONNECTION_ID)
        reply = packet(code, payload)
        return self._apply_fault(label, action, lambda: reply, counted=True)

    # Faults and bookkeeping

    def _answer(self, label, reply, done=False, error_code=None):
        action = self._fault_before(label)
        out = self._apply_fault(label, action, lambda: reply)
        if done and action not in ("silent", "close"):
            self.finished = True
        return out

    def _fault_before(self, label):
        self.requests += 1
        self._count(label)
        if self._faults is None:
            return None
        return self._faults.before(label)

    def _apply_fault(self, label, action, make_reply, counted=False):
        if action is None:
            return make_reply()
        kind = getattr(action, "kind", action)
        self._log("%s: fault %s" % (label, kind))
        if kind == "delay":
            time.sleep(getattr(action, "seconds", 0))
            return make_reply()
        if kind == "error":
            self._pending_get = None
            return packet(getattr(action, "code", None) or INTERNAL_ERROR)
        if kind == "silent":
            self._pending_get = None
            return b""
        if kind == "half":
            reply = make_reply()
            self._pending_get = None
            return reply[:max(1, len(reply) // 2)]
        if kind == "close":
            self._pending_get = None
            self.closed = True
            return b""
        return make_reply()
