#pragma once

// A server's calendar file as the transfer tests put it there: two
// appointments with their UIDs.
inline constexpr const char* kTwoEvents = "BEGIN:VCALENDAR\r\n"
                                          "VERSION:2.0\r\n"
                                          "BEGIN:VEVENT\r\n"
                                          "UID:zahnarzt-1\r\n"
                                          "DTSTART:20990101T100000Z\r\n"
                                          "DTEND:20990101T110000Z\r\n"
                                          "SUMMARY:Zahnarzt\r\n"
                                          "END:VEVENT\r\n"
                                          "BEGIN:VEVENT\r\n"
                                          "UID:friseur-1\r\n"
                                          "DTSTART:20990202T100000Z\r\n"
                                          "DTEND:20990202T110000Z\r\n"
                                          "SUMMARY:Friseur\r\n"
                                          "END:VEVENT\r\n"
                                          "END:VCALENDAR\r\n";
