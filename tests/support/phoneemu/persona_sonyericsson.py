"""A Sony Ericsson K700i-style phone: AT commands, and after AT*EOBEX an
IrMC OBEX session over the same line that holds calendar and to-dos (irmc.py).
Gammu picks its AT+OBEX driver for this model by the AT+CGMM answer."""

from base import BasePersona
from irmc import IrmcCalendar
from obex import ObexServer


class Persona(BasePersona):
    manufacturer = "Sony Ericsson"
    model = "AAB-1021041-BV"
    revision = "R2AA008     prgCXC125808_EU_1_LH 1"
    imei = "351234560123456"

    def handle(self, cmd):
        upper = cmd.upper()
        if upper == "AT*EOBEX=?":
            return ["OK"]
        if upper in ("AT*EOBEX", "AT*EOBEX=0"):
            device = {"manufacturer": self.manufacturer, "model": self.model,
                      "serial": self.imei}
            self.binary = ObexServer(IrmcCalendar(self.store, device=device),
                                     faults=self.faults, note_command=self.note_command)
            return ["CONNECT"]
        return None
