// Writing blocks for entries from the phone or from memory, and the line
// helpers the merge of a phone's change shares: plain text work, no libical.

#include "formats/icalinternal.h"
#include "model/phonetext.h"

#include <cstdint>
#include <cstdio>

namespace IcalDetail {

// Makes text fit for a TEXT value: backslash, semicolon and comma get a backslash, and CR LF, a
// lone CR or a lone LF each become one "\n". The result holds no raw line break, so AddLine can
// treat it as a single line.
std::string EscapeText(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ';':
            out += "\\;";
            break;
        case ',':
            out += "\\,";
            break;
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // RFC 5545 allows no control characters in texts but the tab.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                break;
            out += c;
        }
    }
    return out;
}

// One content line, folded after 75 octets without splitting a UTF-8 sequence.
void AddLine(std::string& out, const std::string& line)
{
    // A continuation line starts with a space that counts towards its 75 octets, so its share of
    // the text is 74. A line of 160 ASCII characters is written as 75, 74 and 11.
    std::size_t pos = 0;
    std::size_t limit = 75;
    while (line.size() - pos > limit) {
        std::size_t cut = pos + limit;
        // Bytes of the form 10xxxxxx continue a character, so the cut moves back to where that
        // character begins. The bound pos + 1 keeps at least one byte in each piece, without which
        // a run of such bytes would loop forever.
        while (cut > pos + 1 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80)
            --cut;
        out.append(line, pos, cut - pos);
        out += "\r\n ";
        pos = cut;
        limit = 74;
    }
    out.append(line, pos, std::string::npos);
    out += "\r\n";
}

std::string ValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // NextCodePoint moves i on, which is why the loop has no step of its own.
    for (std::size_t i = 0; i < text.size();)
        AppendUtf8(out, NextCodePoint(text, i));
    return out;
}

// The order matters: the text is made valid UTF-8 first, then escaped, and folded last, because
// the backslashes added by escaping count towards the line length.
void AddText(std::string& out, const char* name, const std::string& utf8)
{
    AddLine(out, std::string(name) + ":" + EscapeText(ValidUtf8(utf8)));
}

// A date form drops the time of day. The other form has neither "Z" nor a TZID and so floats: it
// means the same clock time in every zone, as the phone holds it.
void AddTime(std::string& out, const char* name, const GSM_DateTime& d, bool bDate)
{
    if (bDate)
        AddLine(out, std::string(name) + ";VALUE=DATE:" + FormatDate(d));
    else
        AddLine(out, std::string(name) + ":" + FormatDateTime(d));
}

// A type for which NoteTypeName has no name is kept as its number, so it is not lost in the
// written block.
void AddTypeLine(std::string& out, int type)
{
    const std::string name = NoteTypeName(type);
    if (!name.empty())
        AddLine(out, "CATEGORIES:" + name);
    else
        AddLine(out, "X-MERILO-TYPE:" + std::to_string(type));
}

// `trigger` is a whole property line, name included, as RelativeTrigger returns it. RFC 5545
// demands a DESCRIPTION in a display alarm, so an empty summary is replaced by a fixed word; an
// audio alarm gets none.
void AddAlarm(std::string& out, bool bTone, const std::string& trigger, const std::string& summary)
{
    out += "BEGIN:VALARM\r\n";
    out += bTone ? "ACTION:AUDIO\r\n" : "ACTION:DISPLAY\r\n";
    if (!bTone)
        AddText(out, "DESCRIPTION", summary.empty() ? std::string("Erinnerung") : summary);
    AddLine(out, trigger);
    out += "END:VALARM\r\n";
}

// Both times are taken as clock times: an alarm at 08:45 for a start at 09:00 gives
// "TRIGGER:-PT15M". With bEnd the base is the due time, and RELATED=END tells a reader to count
// from there.
std::string RelativeTrigger(const GSM_DateTime& alarm, const GSM_DateTime& base, bool bEnd)
{
    return std::string(bEnd ? "TRIGGER;RELATED=END:" : "TRIGGER:") +
           FormatDuration(WallSeconds(alarm) - WallSeconds(base));
}

PhoneStart StartOfEvent(const GSM_CalendarEntry& entry, const GSM_DateTime* start, const GSM_DateTime* end,
                        const GSM_DateTime* alarm)
{
    const int type = RawInt(entry.Type);
    const bool bTimed = type == GSM_CAL_MEETING || type == GSM_CAL_CALL;
    PhoneStart out;
    if (start) {
        out.date = *start;
        out.bDate = IsAllDayEntry(entry);
    } else if (end) {
        out.date = *end;
        // A meeting or a call keeps its time even at midnight; for other types midnight is taken
        // as a mere date.
        out.bDate = IsMidnight(*end) && !bTimed;
        out.derived = "DTSTART-FROM-END";
    } else if (alarm) {
        out.date = *alarm;
        // An anniversary is a day; another entry starts when it rings.
        out.bDate = type == GSM_CAL_BIRTHDAY;
        out.derived = "DTSTART-FROM-ALARM";
    } else {
        // A fixed day, the same at every write: the entry reads back without it.
        out.date.Year = 1970;
        out.date.Month = 1;
        out.date.Day = 1;
        out.bDate = true;
        out.derived = "DTSTART-FROM-NONE";
    }
    return out;
}

} // namespace IcalDetail

using namespace IcalDetail;

namespace {

// The starting value is a parameter so that one text can give two different hashes, which Finish
// joins into 128 bits. The product is meant to wrap at 64 bits.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t hash)
{
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

// Midnight stands for "no time", so an entry lasts all day when its start, and its end and stop
// date where present, are at midnight. Meetings and calls are timed by their type alone. The end
// names the last day itself and may equal the start's day.
bool IsAllDayEntry(const GSM_CalendarEntry& entry)
{
    if (RawInt(entry.Type) == GSM_CAL_MEETING || RawInt(entry.Type) == GSM_CAL_CALL)
        return false;
    const GSM_DateTime* start = DateOf(entry, CAL_START_DATETIME);
    if (!start || !IsMidnight(*start))
        return false;
    // Presence is asked apart from the value: an end that is there but yields no date makes the
    // entry timed, while a missing end does not matter. The stop date below follows the same rule.
    if (FindSub(entry, CAL_END_DATETIME) >= 0) {
        const GSM_DateTime* end = DateOf(entry, CAL_END_DATETIME);
        if (!end || !IsMidnight(*end) || DayNumber(*end) < DayNumber(*start))
            return false;
    }
    if (FindSub(entry, CAL_REPEAT_STOPDATE) >= 0) {
        const GSM_DateTime* stop = DateOf(entry, CAL_REPEAT_STOPDATE);
        if (!stop || !IsMidnight(*stop))
            return false;
    }
    return true;
}

// One of the two dates is enough, but each one given must be at midnight; a to-do without dates is
// not all-day.
bool IsAllDayToDo(const GSM_ToDoEntry& entry)
{
    const GSM_DateTime* start = DateOf(entry, TODO_START_DATETIME);
    const GSM_DateTime* due = DateOf(entry, TODO_END_DATETIME);
    if (!start && !due)
        return false;
    return (!start || IsMidnight(*start)) && (!due || IsMidnight(*due));
}

// A stored block decides by the form of its DTSTART, so an event at midnight sharp stays timed
// there. The midnight rule serves just entries without a block.
bool IsAllDayEntry(const GSM_CalendarEntry& entry, const std::string& block)
{
    if (block.empty())
        return IsAllDayEntry(entry);
    return CRawProperties(block).IsDate("DTSTART");
}

bool IsAllDayToDo(const GSM_ToDoEntry& entry, const std::string& block)
{
    if (block.empty())
        return IsAllDayToDo(entry);
    const CRawProperties raw(block);
    const bool bStart = raw.Has("DTSTART"), bDue = raw.Has("DUE");
    // The same rule as for the entry, with the written form in place of midnight: at least one of
    // the properties, and each one present a plain date.
    return (bStart || bDue) && (!bStart || raw.IsDate("DTSTART")) && (!bDue || raw.IsDate("DUE"));
}

// Records the first UID of a block so that Finish will not hand it out again. Blocks have to be
// registered before new entries are encoded, or a new entry could get a name already taken.
void CIcalEncoder::AddUsedUidOf(const std::string& block)
{
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        std::string_view line(block.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The length test passes over a UID without a value. The comparison ignores case, as
        // property names do.
        if (line.size() > 4 && Upper(line.substr(0, 4)) == "UID:") {
            std::string uid(line.substr(4));
            // Folded continuation lines belong to the value.
            std::size_t next = end + 1;
            AppendFoldedLines(block, next, uid);
            m_Used.insert(uid);
            return;
        }
        pos = end + 1;
    }
}

// Wraps a finished body and names it by its content, so the same content gets the same UID at each
// write. Equal bodies are told apart by a number: the second gets the suffix "-2", the third "-3".
// Anything added to the body changes the UID.
std::string CIcalEncoder::Finish(const char* kind, std::string body, const GSM_DateTime* modified)
{
    const std::uint64_t a = Fnv1a(body, 0xcbf29ce484222325ULL);
    const std::uint64_t b = Fnv1a(body, 0x84222325cbf29ce4ULL);
    char hex[40];
    std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    std::string uid = std::string("merilo-") + hex;
    if (m_Used.count(uid)) {
        // The used names only grow, so the search for the next free number
        // goes on where the last one for this content stopped.
        int& n = m_NextNumber[uid];
        if (n < 2)
            n = 2;
        const std::string base = uid;
        do
            uid = base + "-" + std::to_string(n++);
        while (m_Used.count(uid));
    }
    m_Used.insert(uid);
    std::string out = std::string("BEGIN:") + kind + "\r\n";
    AddLine(out, "UID:" + uid);
    // The UID above hashes the body only, so the stamp does not change it. An
    // entry's own modification time wins over the time of writing.
    AddLine(out, "DTSTAMP:" + (modified ? FormatUtcFromLocal(*modified) : FormatUtc(m_Now)));
    out += body;
    out += std::string("END:") + kind + "\r\n";
    return out;
}

// Builds the body first and leaves UID and DTSTAMP to Finish, which needs the whole body for its
// hash. The order of the lines is part of that hash too, so moving one gives unchanged entries new
// UIDs.
std::string CIcalEncoder::EncodeEvent(const GSM_CalendarEntry& entry)
{
    const int type = RawInt(entry.Type);
    const GSM_DateTime* start = DateOf(entry, CAL_START_DATETIME);
    const GSM_DateTime* end = DateOf(entry, CAL_END_DATETIME);
    const GSM_DateTime* alarm = DateOf(entry, CAL_TONE_ALARM_DATETIME);
    // The tone alarm goes before the silent one when an alarm has to stand in for the start.
    if (!alarm)
        alarm = DateOf(entry, CAL_SILENT_ALARM_DATETIME);
    const PhoneStart from = StartOfEvent(entry, start, end, alarm);
    const bool bAllDay = from.bDate;
    std::string body;
    AddTime(body, "DTSTART", from.date, bAllDay);
    // An end that stands in for the start is not written again.
    if (start && end)
        AddTime(body, "DTEND", bAllDay ? AddWallSeconds(*end, 86400) : *end, bAllDay);
    std::string summary, text;
    if (TextOfSub(entry, CAL_TEXT, summary))
        AddText(body, "SUMMARY", summary);
    if (TextOfSub(entry, CAL_DESCRIPTION, text))
        AddText(body, "DESCRIPTION", text);
    if (TextOfSub(entry, CAL_LOCATION, text))
        AddText(body, "LOCATION", text);
    int number = 0;
    if (NumberOf(entry, CAL_PRIVATE, number))
        AddLine(body, number ? "CLASS:PRIVATE" : "CLASS:PUBLIC");
    AddTypeLine(body, type);
    std::string derived = from.derived;
    if (std::string rule = RuleOf(entry, bAllDay); !rule.empty()) {
        AddLine(body, rule);
    } else if (type == GSM_CAL_BIRTHDAY) {
        // The phone repeats an anniversary by its type alone.
        AddLine(body, "RRULE:FREQ=YEARLY");
        derived += derived.empty() ? "RRULE" : ",RRULE";
    }
    // Lists what was made up for the block, such as "DTSTART-FROM-ALARM,RRULE" for an anniversary
    // that has just an alarm.
    if (!derived.empty())
        AddLine(body, std::string(kDerivedProperty) + ":" + derived);
    if (TextOfSub(entry, CAL_PHONE, text))
        AddText(body, "X-MERILO-PHONE", text);
    if (NumberOf(entry, CAL_CONTACTID, number))
        AddLine(body, "X-MERILO-CONTACTID:" + std::to_string(number));
    if (TextOfSub(entry, CAL_LUID, text))
        AddText(body, "X-MERILO-LUID", text);
    if (const GSM_DateTime* modified = DateOf(entry, CAL_LAST_MODIFIED))
        AddLine(body, "LAST-MODIFIED:" + FormatUtcFromLocal(*modified));
    // Triggers count from DTSTART, so they share the entry's floating clock.
    GSM_DateTime base = from.date;
    // A date counts from midnight. An anniversary taken from an alarm at 08:00 thus gets the
    // trigger PT8H and not PT0S, which would ring at midnight.
    if (bAllDay)
        base.Hour = base.Minute = base.Second = 0;
    for (const auto& [kind, bTone] : {std::pair{CAL_TONE_ALARM_DATETIME, true}, {CAL_SILENT_ALARM_DATETIME, false}})
        if (const GSM_DateTime* when = DateOf(entry, kind))
            AddAlarm(body, bTone, RelativeTrigger(*when, base, false), summary);
    return Finish("VEVENT", std::move(body), DateOf(entry, CAL_LAST_MODIFIED));
}

std::string CIcalEncoder::EncodeToDo(const GSM_ToDoEntry& entry)
{
    // Taken from the entry before an alarm can stand in for the start, so a to-do with just an
    // alarm is written with a time, even when it rings at midnight.
    const bool bAllDay = IsAllDayToDo(entry);
    std::string body;
    const GSM_DateTime* start = DateOf(entry, TODO_START_DATETIME);
    const GSM_DateTime* due = DateOf(entry, TODO_END_DATETIME);
    const GSM_DateTime* alarm = DateOf(entry, TODO_ALARM_DATETIME);
    if (!alarm)
        alarm = DateOf(entry, TODO_SILENT_ALARM_DATETIME);
    // An alarm needs a time to count from in the to-do's own clock: a to-do
    // with nothing but an alarm starts at it.
    if (!start && !due && alarm)
        start = alarm;
    // Compares pointers, not times: a real start that equals the alarm is a different sub-entry
    // and is not marked as derived. The second test rules out both being null.
    const bool bStartFromAlarm = start == alarm && alarm;
    if (start)
        AddTime(body, "DTSTART", *start, bAllDay);
    if (due)
        AddTime(body, "DUE", *due, bAllDay);
    if (bStartFromAlarm)
        AddLine(body, std::string(kDerivedProperty) + ":DTSTART-FROM-ALARM");
    std::string summary, text;
    if (TextOfSub(entry, TODO_TEXT, summary))
        AddText(body, "SUMMARY", summary);
    if (TextOfSub(entry, TODO_DESCRIPTION, text))
        AddText(body, "DESCRIPTION", text);
    if (TextOfSub(entry, TODO_LOCATION, text))
        AddText(body, "LOCATION", text);
    int number = 0;
    if (NumberOf(entry, TODO_PRIVATE, number))
        AddLine(body, number ? "CLASS:PRIVATE" : "CLASS:PUBLIC");
    AddTypeLine(body, RawInt(entry.Type));
    // iCalendar ranks from 1, the highest, to 9, the lowest, with 5 in the middle. Any other value
    // writes no PRIORITY line.
    switch (RawInt(entry.Priority)) {
    case GSM_Priority_High:
        AddLine(body, "PRIORITY:1");
        break;
    case GSM_Priority_Medium:
        AddLine(body, "PRIORITY:5");
        break;
    case GSM_Priority_Low:
        AddLine(body, "PRIORITY:9");
        break;
    default:
        break;
    }
    if (NumberOf(entry, TODO_COMPLETED, number))
        AddLine(body, number ? "STATUS:COMPLETED" : "STATUS:NEEDS-ACTION");
    if (const GSM_DateTime* completed = DateOf(entry, TODO_COMPLETED_DATETIME))
        AddLine(body, "COMPLETED:" + FormatUtcFromLocal(*completed));
    if (TextOfSub(entry, TODO_PHONE, text))
        AddText(body, "X-MERILO-PHONE", text);
    if (NumberOf(entry, TODO_CATEGORY, number))
        AddLine(body, "X-MERILO-CATEGORY:" + std::to_string(number));
    if (NumberOf(entry, TODO_CONTACTID, number))
        AddLine(body, "X-MERILO-CONTACTID:" + std::to_string(number));
    if (TextOfSub(entry, TODO_LUID, text))
        AddText(body, "X-MERILO-LUID", text);
    if (const GSM_DateTime* modified = DateOf(entry, TODO_LAST_MODIFIED))
        AddLine(body, "LAST-MODIFIED:" + FormatUtcFromLocal(*modified));
    for (const auto& [type, bTone] : {std::pair{TODO_ALARM_DATETIME, true}, {TODO_SILENT_ALARM_DATETIME, false}}) {
        const GSM_DateTime* when = DateOf(entry, type);
        if (!when)
            continue;
        // `due` can be read here without a test: if both dates were missing, the alarm has become
        // the start above. A to-do with just a due date counts its alarm from the end.
        AddAlarm(body, bTone, start ? RelativeTrigger(*when, *start, false) : RelativeTrigger(*when, *due, true),
                 summary);
    }
    return Finish("VTODO", std::move(body), DateOf(entry, TODO_LAST_MODIFIED));
}
