// A phone's change carried into a component kept from a file. The lines of
// the component are copied as they are but those of the fields the phone
// changed; libical reads the values of the lines looked at, and the reader
// itself, run over the result, tells where a relative alarm counts from.

#include "formats/icalmerge.h"

#include "formats/icalinternal.h"
#include "formats/vcalendar10.h"

#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <type_traits>

using namespace IcalDetail;

namespace
{

bool StartsWithNoCase(std::string_view text, std::string_view upper)
{
    if (text.size() < upper.size())
        return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

// "NAME:" or "NAME;" at the start of a content line, the name in any case.
bool HasName(std::string_view line, std::string_view upper)
{
    return StartsWithNoCase(line, upper) && line.size() > upper.size() &&
           (line[upper.size()] == ':' || line[upper.size()] == ';');
}

// The value of a content line: after the first colon outside quotes.
std::string_view ValueOf(std::string_view line)
{
    bool bQuoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            bQuoted = !bQuoted;
        else if (line[i] == ':' && !bQuoted)
            return line.substr(i + 1);
    }
    return {};
}

std::string Folded(const std::string& line)
{
    std::string out;
    AddLine(out, line);
    return out;
}

bool SameClock(const GSM_DateTime& a, const GSM_DateTime& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second;
}

long long Seconds(const GSM_DateTime& later, const GSM_DateTime& earlier)
{
    return WallSeconds(later) - WallSeconds(earlier);
}

// ------------------------------------------------------------------ the lines

// The component's logical lines with the bytes each has in the text, and the
// edits to them; a line not edited is copied byte for byte.
class CLines {
public:
    struct Line {
        std::size_t begin = 0, end = 0; // its physical lines, CR LF included
        std::string text;               // unfolded, without CR LF
        std::string name;               // upper case; BEGIN and END for the markers
        int depth = 0;                  // 1: the component's own lines and its children's markers
        int alarm = -1;                 // the VALARM directly inside that the line belongs to
        bool bEdited = false;
        std::string replacement; // when edited; empty for a removed line
        std::string inserted;    // new lines before this one
    };

    explicit CLines(std::string text) : m_Text(std::move(text))
    {
        for (std::size_t pos = 0; pos < m_Text.size();) {
            std::size_t end = m_Text.find("\r\n", pos);
            end = end == std::string::npos ? m_Text.size() : end + 2;
            std::string_view physical(m_Text.data() + pos, end - pos);
            if (physical.size() >= 2 && physical.substr(physical.size() - 2) == "\r\n")
                physical.remove_suffix(2);
            if (!m_Lines.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
                m_Lines.back().end = end;
                m_Lines.back().text.append(physical.substr(1));
            } else {
                Line line;
                line.begin = pos;
                line.end = end;
                line.text.assign(physical);
                m_Lines.push_back(std::move(line));
            }
            pos = end;
        }
        int depth = 0;
        int alarm = -1;
        std::string marker;
        for (Line& line : m_Lines) {
            if (MatchMarker(line.text, "BEGIN:", marker)) {
                line.name = "BEGIN";
                line.depth = depth++;
                if (line.depth == 1)
                    alarm = marker == "VALARM" ? m_Alarms++ : -1;
                line.alarm = line.depth >= 1 ? alarm : -1;
            } else if (MatchMarker(line.text, "END:", marker)) {
                line.name = "END";
                line.depth = --depth;
                line.alarm = line.depth >= 1 ? alarm : -1;
                if (line.depth <= 1)
                    alarm = -1;
            } else {
                line.name = Upper(std::string_view(line.text).substr(0, line.text.find_first_of(":;")));
                line.depth = depth;
                line.alarm = depth >= 2 ? alarm : -1;
            }
        }
    }

    int Count() const { return static_cast<int>(m_Lines.size()); }
    const Line& operator[](int i) const { return m_Lines[static_cast<std::size_t>(i)]; }
    int AlarmCount() const { return m_Alarms; }

    // The component's own lines of that name.
    std::vector<int> FindAll(std::string_view name) const
    {
        std::vector<int> out;
        for (int i = 0; i < Count(); ++i)
            if ((*this)[i].depth == 1 && (*this)[i].name == name)
                out.push_back(i);
        return out;
    }
    int Find(std::string_view name) const
    {
        const std::vector<int> all = FindAll(name);
        return all.empty() ? -1 : all.front();
    }
    // The first line of that name directly inside the VALARM.
    int FindInAlarm(int alarm, std::string_view name) const
    {
        for (int i = 0; i < Count(); ++i)
            if ((*this)[i].alarm == alarm && (*this)[i].depth == 2 && (*this)[i].name == name)
                return i;
        return -1;
    }
    // Where new properties go: before the first component inside, or the END.
    int PropertyEnd() const
    {
        int i = 0;
        while (i < Count() && (*this)[i].name != "BEGIN")
            ++i;
        for (++i; i < Count(); ++i)
            if ((*this)[i].depth <= 1 && ((*this)[i].name == "BEGIN" || (*this)[i].name == "END"))
                return i;
        return Count();
    }

    void Replace(int i, std::string lines)
    {
        Line& line = m_Lines[static_cast<std::size_t>(i)];
        line.bEdited = true;
        line.replacement = std::move(lines);
    }
    void Insert(int i, const std::string& lines)
    {
        if (i < Count())
            m_Lines[static_cast<std::size_t>(i)].inserted += lines;
        else
            m_Tail += lines;
    }
    // The property's first line made `lines` (empty: removed) and its others
    // removed; `lines` added among the properties when it has none.
    void Set(std::string_view name, const std::string& lines)
    {
        const std::vector<int> all = FindAll(name);
        if (all.empty()) {
            if (!lines.empty())
                Insert(PropertyEnd(), lines);
            return;
        }
        Replace(all.front(), lines);
        for (std::size_t k = 1; k < all.size(); ++k)
            Replace(all[k], {});
    }
    void DropAlarm(int alarm)
    {
        for (int i = 0; i < Count(); ++i)
            if ((*this)[i].alarm == alarm)
                Replace(i, {});
    }

    // The text with the edits; `beforeEnd` goes just before the component's END.
    std::string Text(const std::string& beforeEnd) const
    {
        int last = Count();
        while (last > 0 && !((*this)[last - 1].depth == 0 && (*this)[last - 1].name == "END"))
            --last;
        std::string out;
        out.reserve(m_Text.size() + beforeEnd.size() + 256);
        for (int i = 0; i < Count(); ++i) {
            const Line& line = (*this)[i];
            out += line.inserted;
            if (i == last - 1)
                out += beforeEnd;
            if (line.bEdited)
                out += line.replacement;
            else
                out.append(m_Text, line.begin, line.end - line.begin);
        }
        if (last == 0)
            out += beforeEnd;
        out += m_Tail;
        return out;
    }

private:
    std::string m_Text;
    std::vector<Line> m_Lines;
    std::string m_Tail;
    int m_Alarms = 0;
};

// One property line read by libical; null when it cannot read it.
struct IcalPropertyDeleter {
    void operator()(icalproperty* p) const { icalproperty_free(p); }
};
using PropertyPtr = std::unique_ptr<icalproperty, IcalPropertyDeleter>;

PropertyPtr ParseLine(const CLines& lines, int i)
{
    if (i < 0)
        return nullptr;
    return PropertyPtr(icalproperty_new_from_string(lines[i].text.c_str()));
}

// ------------------------------------------------------------------ times

// How a property writes its time, kept for a changed value.
struct TimeForm {
    enum EKind { Date, Floating, Utc, Zoned } eKind = Floating;
    std::string tzid;              // as written, also of a zone nobody knows
    icaltimezone* pZone = nullptr; // the zone the reader would use
    icaltimetype value = icaltime_null_time();
    bool bPresent = false;
};

// The reader asks the system's zone data first; a component kept alone has
// no VTIMEZONE of its own to fall back on.
icaltimezone* SystemZone(const std::string& tzid)
{
    for (const std::string& name : SystemZoneNames(tzid))
        if (icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str()))
            return zone;
    return nullptr;
}

TimeForm FormOf(const CLines& lines, int i)
{
    TimeForm form;
    const PropertyPtr prop = ParseLine(lines, i);
    icalvalue* value = prop ? icalproperty_get_value(prop.get()) : nullptr;
    if (!value)
        return form;
    if (icalvalue_isa(value) == ICAL_DATE_VALUE)
        form.value = icalvalue_get_date(value);
    else if (icalvalue_isa(value) == ICAL_DATETIME_VALUE)
        form.value = icalvalue_get_datetime(value);
    else
        return form;
    form.bPresent = !icaltime_is_null_time(form.value);
    if (form.value.is_date) {
        form.eKind = TimeForm::Date;
        return form;
    }
    icalparameter* param = icalproperty_get_first_parameter(prop.get(), ICAL_TZID_PARAMETER);
    const char* tzid = param ? icalparameter_get_tzid(param) : nullptr;
    if (tzid && *tzid) {
        form.tzid = tzid;
        form.pZone = SystemZone(form.tzid);
        // A zone that cannot be converted into is left for UTC.
        form.eKind = form.pZone ? TimeForm::Zoned : TimeForm::Utc;
        return form;
    }
    form.eKind = icaltime_is_utc(form.value) ? TimeForm::Utc : TimeForm::Floating;
    return form;
}

TimeForm WithDate(TimeForm form, bool bDate)
{
    if (bDate)
        form.eKind = TimeForm::Date;
    else if (form.eKind == TimeForm::Date)
        form.eKind = TimeForm::Floating;
    return form;
}

std::string TzidParam(const std::string& tzid)
{
    std::string clean;
    for (char c : tzid)
        if (c != '"' && static_cast<unsigned char>(c) >= 0x20)
            clean += c;
    return clean.find_first_of(":;,") == std::string::npos ? clean : "\"" + clean + "\"";
}

GSM_DateTime FieldsOf(const icaltimetype& t)
{
    GSM_DateTime d{};
    d.Year = t.year;
    d.Month = t.month;
    d.Day = t.day;
    d.Hour = t.hour;
    d.Minute = t.minute;
    d.Second = t.second;
    return d;
}

// A local clock time of this computer written in the form.
std::string TimeLine(const char* name, const GSM_DateTime& local, const TimeForm& form)
{
    std::string line = name;
    switch (form.eKind) {
    case TimeForm::Date:
        line += ";VALUE=DATE:" + FormatDate(local);
        break;
    case TimeForm::Floating:
        line += ":" + FormatDateTime(local);
        break;
    case TimeForm::Utc:
        line += ":" + FormatUtcFromLocal(local);
        break;
    case TimeForm::Zoned: {
        std::tm t = ToTm(local);
        const icaltimetype there = icaltime_from_timet_with_zone(std::mktime(&t), 0, form.pZone);
        line += ";TZID=" + TzidParam(form.tzid) + ":" + FormatDateTime(FieldsOf(there));
        break;
    }
    }
    return Folded(line);
}

// The property's own value moved by wall-clock seconds, in its own zone
// (known or not): for a series whose phone entry is one occurrence.
std::string ShiftedLine(const char* name, const TimeForm& form, long long seconds)
{
    icaltimetype t = form.value;
    t.zone = nullptr;
    const long long limit = 100LL * 366 * 86400;
    seconds = std::clamp(seconds, -limit, limit);
    if (t.is_date)
        icaltime_adjust(&t, static_cast<int>(seconds / 86400), 0, 0, 0);
    else
        icaltime_adjust(&t, 0, 0, 0, static_cast<int>(seconds));
    std::string line = name;
    if (t.is_date)
        return Folded(line + ";VALUE=DATE:" + FormatDate(FieldsOf(t)));
    if (!form.tzid.empty())
        line += ";TZID=" + TzidParam(form.tzid);
    line += ":" + FormatDateTime(FieldsOf(t));
    if (form.tzid.empty() && form.eKind == TimeForm::Utc)
        line += "Z";
    return Folded(line);
}

// ------------------------------------------------------------------ the phone's sides

enum class ESub { Date, Text, Number };

template <class Record, class Entry> class CSides {
public:
    CSides(const Record& before, const Record* pStored, const Record& after)
        : m_Before(before), m_pStored(pStored), m_After(after), m_pBeforeEntry(Unpack(before)),
          m_pStoredEntry(pStored ? Unpack(*pStored) : nullptr), m_pAfterEntry(Unpack(after))
    {
    }

    const Entry& After() const { return *m_pAfterEntry; }
    const Entry& Before() const { return *m_pBeforeEntry; }

    // The phone changed the sub-entry: `after` holds it otherwise than both
    // earlier forms, compared the way the records compare.
    bool Changed(int type, ESub kind) const
    {
        return !Same(m_Before, *m_pBeforeEntry, type, kind) &&
               !(m_pStored && Same(*m_pStored, *m_pStoredEntry, type, kind));
    }

    // The same for a value taken from the whole structure.
    template <class Key> bool ChangedBy(Key key) const
    {
        const auto value = key(*m_pAfterEntry);
        return value != key(*m_pBeforeEntry) && !(m_pStoredEntry && value == key(*m_pStoredEntry));
    }

private:
    static std::unique_ptr<Entry> Unpack(const Record& record)
    {
        auto entry = std::make_unique<Entry>();
        record.GetEntry(*entry);
        return entry;
    }

    bool Same(const Record& other, const Entry& otherEntry, int type, ESub kind) const
    {
        const int i = m_After.FindSubEntry(type), j = other.FindSubEntry(type);
        if (i < 0 || j < 0)
            return i < 0 && j < 0;
        switch (kind) {
        case ESub::Date:
            return m_After.CompareDate(i, j, other);
        case ESub::Text:
            return m_After.CompareText(i, j, other);
        case ESub::Number:
            return m_pAfterEntry->Entries[i].Number == otherEntry.Entries[j].Number;
        }
        return false;
    }

    const Record& m_Before;
    const Record* m_pStored;
    const Record& m_After;
    std::unique_ptr<Entry> m_pBeforeEntry, m_pStoredEntry, m_pAfterEntry;
};

using RepeatKey = std::vector<std::array<long long, 3>>;

RepeatKey RepeatOf(const GSM_CalendarEntry& entry)
{
    RepeatKey key;
    const int n = std::clamp(entry.EntriesNum, 0, static_cast<int>(std::size(entry.Entries)));
    for (int i = 0; i < n; ++i) {
        const int type = RawInt(entry.Entries[i].EntryType);
        if (type < CAL_REPEAT_DAYOFWEEK || type > CAL_REPEAT_COUNT)
            continue;
        const bool bDate = type == CAL_REPEAT_STARTDATE || type == CAL_REPEAT_STOPDATE;
        const GSM_DateTime& d = entry.Entries[i].Date;
        key.push_back({type, bDate ? 0 : entry.Entries[i].Number, bDate ? WallSeconds(d) : 0});
    }
    std::sort(key.begin(), key.end());
    return key;
}

// ------------------------------------------------------------------ reading back

class CReadBack : public IIcalSink {
public:
    void OnEvent(GSM_CalendarEntry& entry, std::string) override
    {
        if (!pEvent && !pToDo)
            pEvent = std::make_unique<GSM_CalendarEntry>(entry);
    }
    void OnToDo(GSM_ToDoEntry& entry, std::string) override
    {
        if (!pEvent && !pToDo)
            pToDo = std::make_unique<GSM_ToDoEntry>(entry);
    }
    void OnOther(std::string) override {}
    void OnSkipped(std::string) override { bSkipped = bSkipped || (!pEvent && !pToDo); }

    std::unique_ptr<GSM_CalendarEntry> pEvent;
    std::unique_ptr<GSM_ToDoEntry> pToDo;
    bool bSkipped = false;
    bool bSingle = false;
};

// The block read as a calendar file is read; null when it is no entry of that kind.
template <class Entry>
std::unique_ptr<Entry> ReadBack(const std::string& block, bool bVCalendar10, std::time_t now, bool* pSingle)
{
    CReadBack sink;
    const IcalReadResult result = ReadIcalText(std::string("BEGIN:VCALENDAR\r\nVERSION:") +
                                                   (bVCalendar10 ? "1.0" : "2.0") + "\r\n" + block +
                                                   "END:VCALENDAR\r\n",
                                               sink, now);
    if (pSingle)
        *pSingle = result.iSingleOccurrence > 0;
    if (sink.bSkipped)
        return nullptr;
    if constexpr (std::is_same_v<Entry, GSM_CalendarEntry>)
        return std::move(sink.pEvent);
    else
        return std::move(sink.pToDo);
}

// ------------------------------------------------------------------ derived parts and the note type

// The parts of X-MERILO-DERIVED (see kDerivedProperty).
struct Derived {
    std::string start; // DTSTART-FROM-END, -ALARM or -NONE, or empty
    bool bRule = false;
};

Derived DerivedOf(const CLines& lines)
{
    Derived out;
    for (int i : lines.FindAll(kDerivedProperty)) {
        std::string_view rest = ValueOf(lines[i].text);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string token = Upper(TrimRight(rest.substr(0, comma)));
            if (token == "DTSTART-FROM-END" || token == "DTSTART-FROM-ALARM" || token == "DTSTART-FROM-NONE")
                out.start = token;
            out.bRule = out.bRule || token == "RRULE";
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

void SetDerived(CLines& lines, const Derived& derived)
{
    std::string value = derived.start;
    if (derived.bRule)
        value += value.empty() ? "RRULE" : ",RRULE";
    lines.Set(kDerivedProperty,
              value.empty() ? std::string() : Folded(std::string(kDerivedProperty) + ":" + value));
}

std::vector<std::string_view> CategoryTokens(std::string_view value)
{
    std::vector<std::string_view> out;
    while (true) {
        const std::size_t comma = value.find(',');
        out.push_back(value.substr(0, comma));
        if (comma == std::string_view::npos)
            return out;
        value.remove_prefix(comma + 1);
    }
}

bool NamesNoteType(std::string_view token)
{
    std::string plain;
    for (char c : token)
        if (c != '\\')
            plain += c;
    return NoteTypeFromName(plain) != 0;
}

// Whether the reader finds the note type written (X-MERILO-TYPE, CATEGORIES)
// rather than taking its default.
bool HasNoteType(const CLines& lines)
{
    for (int i : lines.FindAll("X-MERILO-TYPE")) {
        const int type = std::atoi(std::string(ValueOf(lines[i].text)).c_str());
        if (type > 0 && type < 32)
            return true;
    }
    for (int i : lines.FindAll("CATEGORIES"))
        for (std::string_view token : CategoryTokens(ValueOf(lines[i].text)))
            if (NamesNoteType(token))
                return true;
    return false;
}

// The categories that name a note type give way to the new type; the user's
// other categories stay.
void SetNoteType(CLines& lines, int type)
{
    for (int i : lines.FindAll("X-MERILO-TYPE"))
        lines.Replace(i, {});
    const std::vector<int> categories = lines.FindAll("CATEGORIES");
    for (int i : categories) {
        const std::string& text = lines[i].text;
        const std::string_view value = ValueOf(text);
        std::string kept;
        bool bDropped = false;
        for (std::string_view token : CategoryTokens(value)) {
            if (NamesNoteType(token)) {
                bDropped = true;
                continue;
            }
            kept += (kept.empty() ? "" : ",") + std::string(token);
        }
        if (!bDropped)
            continue;
        const std::string head = text.substr(0, text.size() - value.size());
        lines.Replace(i, kept.empty() ? std::string() : Folded(head + kept));
    }
    std::string line;
    AddTypeLine(line, type);
    lines.Insert(categories.empty() ? lines.PropertyEnd() : categories.front(), line);
}

// ------------------------------------------------------------------ alarms

struct AlarmLines {
    bool bTone = false;
    int rank = 0;     // as the reader ranks silent alarms; 0: never read
    int trigger = -1; // line
    bool bRelative = false;
    bool bEnd = false;
    long long seconds = 0;
};

std::vector<AlarmLines> AlarmsOf(const CLines& lines)
{
    std::vector<AlarmLines> out(static_cast<std::size_t>(lines.AlarmCount()));
    for (int a = 0; a < lines.AlarmCount(); ++a) {
        AlarmLines& alarm = out[static_cast<std::size_t>(a)];
        const int action = lines.FindInAlarm(a, "ACTION");
        const std::string kind =
            action < 0 ? std::string("DISPLAY") : Upper(TrimRight(ValueOf(lines[action].text)));
        alarm.bTone = kind == "AUDIO";
        alarm.rank = kind == "NONE" ? 0 : kind == "DISPLAY" || alarm.bTone ? 2 : 1;
        alarm.trigger = lines.FindInAlarm(a, "TRIGGER");
        if (alarm.trigger < 0) {
            alarm.rank = 0;
            continue;
        }
        const std::string& text = lines[alarm.trigger].text;
        const std::string value(TrimRight(ValueOf(text)));
        alarm.bEnd = Upper(text.substr(0, text.size() - ValueOf(text).size())).find(";RELATED=END") !=
                     std::string::npos;
        if (!value.empty() && (value[0] == 'P' || value[0] == 'p' || value[0] == '+' || value[0] == '-')) {
            const icaldurationtype d = icaldurationtype_from_string(value.c_str());
            if (icaldurationtype_is_bad_duration(d)) {
                alarm.rank = 0;
                continue;
            }
            alarm.bRelative = true;
            alarm.seconds = icaldurationtype_as_int(d);
        }
    }
    return out;
}

// The VALARM the reader takes for the tone or the silent alarm: the first
// AUDIO one; the first display one, else the first of another action.
int PickAlarm(const std::vector<AlarmLines>& alarms, bool bTone)
{
    int found = -1;
    for (std::size_t a = 0; a < alarms.size(); ++a) {
        const AlarmLines& alarm = alarms[a];
        if (alarm.rank == 0 || alarm.bTone != bTone)
            continue;
        if (bTone || alarm.rank == 2)
            return static_cast<int>(a);
        if (found < 0)
            found = static_cast<int>(a);
    }
    return found;
}

std::string TriggerLine(long long seconds, bool bEnd)
{
    return std::string(bEnd ? "TRIGGER;RELATED=END:" : "TRIGGER:") + FormatDuration(seconds);
}

// ------------------------------------------------------------------ the merge

struct Kinds {
    int start, end, tone, silent, text, description, location, phone, luid, privacy, contact;
};
constexpr Kinds kEventKinds{CAL_START_DATETIME,
                            CAL_END_DATETIME,
                            CAL_TONE_ALARM_DATETIME,
                            CAL_SILENT_ALARM_DATETIME,
                            CAL_TEXT,
                            CAL_DESCRIPTION,
                            CAL_LOCATION,
                            CAL_PHONE,
                            CAL_LUID,
                            CAL_PRIVATE,
                            CAL_CONTACTID};
constexpr Kinds kToDoKinds{
    TODO_START_DATETIME, TODO_END_DATETIME, TODO_ALARM_DATETIME, TODO_SILENT_ALARM_DATETIME,
    TODO_TEXT,           TODO_DESCRIPTION,  TODO_LOCATION,       TODO_PHONE,
    TODO_LUID,           TODO_PRIVATE,      TODO_CONTACTID};

template <class Record, class Entry> class CMerge {
public:
    static constexpr bool kEvent = std::is_same_v<Entry, GSM_CalendarEntry>;

    CMerge(const std::string& block, const Record& before, const Record* pStored, const Record& after,
           std::time_t now)
        : m_Sides(before, pStored, after), m_Now(now), m_Kinds(kEvent ? kEventKinds : kToDoKinds),
          m_bOld(IsOld(block, m_Sides.Before())), m_Lines(Working(block, m_bOld))
    {
        m_pRead = ReadBack<Entry>(block, m_bOld, now, &m_bSingle);
    }

    std::string Run()
    {
        if (!m_pRead || m_Lines.Count() == 0)
            return {};
        for (const auto& [type, name] : {std::pair{m_Kinds.text, "SUMMARY"},
                                         {m_Kinds.description, "DESCRIPTION"},
                                         {m_Kinds.location, "LOCATION"},
                                         {m_Kinds.phone, "X-MERILO-PHONE"},
                                         {m_Kinds.luid, "X-MERILO-LUID"}})
            Text(type, name);
        Privacy();
        Number(m_Kinds.contact, "X-MERILO-CONTACTID");
        if constexpr (kEvent) {
            EventTimes();
            Repeat();
        } else {
            ToDoTimes();
            ToDoState();
        }
        NoteType();
        Stamps();
        Alarms();
        return FinishAlarms();
    }

private:
    // Whether the block is a vCalendar 1.0 one. Most show it by their forms;
    // a to-do without them shows it by its PRIORITY 2 or 3, which the last
    // run read on the vCalendar scale (medium, low) for the phone.
    static bool IsOld(const std::string& block, const Entry& before)
    {
        if (HasStamp(block))
            return false;
        if (IsVCalendar10Block(block))
            return true;
        if constexpr (!kEvent) {
            std::string_view priority;
            for (std::size_t pos = 0; pos < block.size();) {
                const std::size_t end = std::min(block.find('\n', pos), block.size());
                std::string_view line = std::string_view(block).substr(pos, end - pos);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                if (HasName(line, "PRIORITY"))
                    priority = TrimRight(ValueOf(line));
                pos = end + 1;
            }
            return (priority == "2" && RawInt(before.Priority) == GSM_Priority_Medium) ||
                   (priority == "3" && RawInt(before.Priority) == GSM_Priority_Low);
        }
        return false;
    }

    // iCalendar lines with CR LF; an old vCalendar 1.0 component in the
    // iCalendar form it is read in (PRIORITY on the iCalendar scale), as
    // the merged block gets a DTSTAMP and is an iCalendar one from then on.
    static std::string Working(const std::string& block, bool bOld)
    {
        std::string converted;
        return NormalizeLineEnds(
            bOld && VCalendar10AsICalendar(block, converted, EVCalendar10::Yes) ? converted : block);
    }

    const Entry& After() const { return m_Sides.After(); }
    bool Changed(int type, ESub kind) const { return m_Sides.Changed(type, kind); }

    void Text(int type, const char* name)
    {
        if (!Changed(type, ESub::Text))
            return;
        std::string text, line;
        if (TextOfSub(After(), type, text))
            AddText(line, name, text);
        m_Lines.Set(name, line);
    }

    void Number(int type, const char* name)
    {
        if (!Changed(type, ESub::Number))
            return;
        int number = 0;
        m_Lines.Set(name, NumberOf(After(), type, number)
                              ? Folded(std::string(name) + ":" + std::to_string(number))
                              : std::string());
    }

    void Privacy()
    {
        if (!Changed(m_Kinds.privacy, ESub::Number))
            return;
        int number = 0;
        std::string line;
        if (NumberOf(After(), m_Kinds.privacy, number))
            line = number ? "CLASS:PRIVATE\r\n" : "CLASS:PUBLIC\r\n";
        m_Lines.Set("CLASS", line);
    }

    // ------------------------------------------------ events

    void EventTimes()
    {
        const bool bStart = Changed(CAL_START_DATETIME, ESub::Date);
        const bool bEnd = Changed(CAL_END_DATETIME, ESub::Date);
        const bool bAlarm =
            Changed(CAL_TONE_ALARM_DATETIME, ESub::Date) || Changed(CAL_SILENT_ALARM_DATETIME, ESub::Date);
        const TimeForm startForm = FormOf(m_Lines, m_Lines.Find("DTSTART"));
        m_StartForm = startForm.eKind;
        m_bStartDate = startForm.eKind == TimeForm::Date;
        const Derived derived = DerivedOf(m_Lines);
        const GSM_DateTime* start = DateOf(After(), CAL_START_DATETIME);
        if (!derived.start.empty() ? bStart || bEnd || (derived.start == "DTSTART-FROM-ALARM" && bAlarm)
                                   : bStart && !start) {
            EventStartOfPhone(derived, startForm);
            return;
        }
        if (!bStart && !bEnd)
            return;

        const GSM_DateTime* end =
            bEnd ? DateOf(After(), CAL_END_DATETIME) : DateOf(*m_pRead, CAL_END_DATETIME);
        const GSM_DateTime* from = bStart ? start : DateOf(*m_pRead, CAL_START_DATETIME);
        if (!from)
            return;
        const bool bWasDate = startForm.eKind == TimeForm::Date;
        // A day stays a day while the phone's entry still is one.
        const bool bDate = bWasDate && IsMidnight(*from) &&
                           (!end || (IsMidnight(*end) && DayNumber(*end) >= DayNumber(*from)));
        const bool bFlip = bWasDate != bDate;
        m_StartForm = bDate ? TimeForm::Date : bFlip ? TimeForm::Floating : startForm.eKind;
        m_bStartDate = bDate;
        if (bStart || bFlip) {
            const GSM_DateTime* was = DateOf(*m_pRead, CAL_START_DATETIME);
            if (m_bSingle && !bFlip && was)
                m_Lines.Set("DTSTART", ShiftedLine("DTSTART", startForm, Seconds(*from, *was)));
            else
                m_Lines.Set("DTSTART", TimeLine("DTSTART", *from, WithDate(startForm, bDate)));
        }

        const int dtend = m_Lines.Find("DTEND");
        const bool bDuration = dtend < 0 && m_Lines.Find("DURATION") >= 0;
        if (!bEnd && !bFlip && !(bStart && bDuration))
            return;
        if (!end) {
            m_Lines.Set("DTEND", {});
            m_Lines.Set("DURATION", {});
            return;
        }
        // An all-day entry's phone end is its last day; DTEND is the day after.
        const GSM_DateTime until = bDate ? AddWallSeconds(*end, 86400) : *end;
        if ((bDuration || (m_bSingle && dtend < 0)) && Seconds(until, *from) >= 0) {
            m_Lines.Set("DURATION", Folded("DURATION:" + FormatDuration(Seconds(until, *from))));
            return;
        }
        const TimeForm endForm = dtend >= 0 ? FormOf(m_Lines, dtend) : startForm;
        const GSM_DateTime* was = DateOf(*m_pRead, CAL_END_DATETIME);
        if (m_bSingle && !bFlip && dtend >= 0 && was && endForm.bPresent)
            m_Lines.Set("DTEND", ShiftedLine("DTEND", endForm, Seconds(*end, *was)));
        else
            m_Lines.Set("DTEND", TimeLine("DTEND", until, WithDate(endForm, bDate)));
        m_Lines.Set("DURATION", {});
    }

    // The start the phone lacks made up the way the writer does (see
    // StartOfEvent), in the form of the DTSTART written.
    void EventStartOfPhone(Derived derived, const TimeForm& startForm)
    {
        const GSM_DateTime* start = DateOf(After(), CAL_START_DATETIME);
        const GSM_DateTime* end = DateOf(After(), CAL_END_DATETIME);
        const GSM_DateTime* alarm = DateOf(After(), CAL_TONE_ALARM_DATETIME);
        if (!alarm)
            alarm = DateOf(After(), CAL_SILENT_ALARM_DATETIME);
        const PhoneStart from = StartOfEvent(After(), start, end, alarm);
        const TimeForm form = WithDate(startForm, from.bDate);
        m_StartForm = form.eKind;
        m_bStartDate = from.bDate;
        m_Lines.Set("DTSTART", TimeLine("DTSTART", from.date, form));
        m_Lines.Set("DTEND", start && end
                                 ? TimeLine("DTEND", from.bDate ? AddWallSeconds(*end, 86400) : *end, form)
                                 : std::string());
        m_Lines.Set("DURATION", {});
        derived.start = from.derived;
        SetDerived(m_Lines, derived);
    }

    void Repeat()
    {
        if (!m_Sides.ChangedBy([](const GSM_CalendarEntry& e) { return RepeatOf(e); }))
            return;
        std::string rule = RuleOf(After(), m_bStartDate);
        const GSM_DateTime* stop = DateOf(After(), CAL_REPEAT_STOPDATE);
        // With a zone or in UTC, RFC 5545 wants the end of the rule in UTC.
        if (stop && !m_bStartDate && (m_StartForm == TimeForm::Utc || m_StartForm == TimeForm::Zoned)) {
            const std::string local = ";UNTIL=" + FormatDateTime(*stop);
            if (const std::size_t at = rule.find(local); at != std::string::npos)
                rule.replace(at, local.size(), ";UNTIL=" + FormatUtcFromLocal(*stop));
        }
        Derived derived = DerivedOf(m_Lines);
        const bool bWasRule = derived.bRule;
        derived.bRule = rule.empty() && RawInt(After().Type) == GSM_CAL_BIRTHDAY;
        if (derived.bRule)
            rule = "RRULE:FREQ=YEARLY"; // the phone repeats an anniversary by its type
        m_Lines.Set("RRULE", rule.empty() ? std::string() : Folded(rule));
        if (derived.bRule != bWasRule)
            SetDerived(m_Lines, derived);
    }

    // ------------------------------------------------ to-dos

    void ToDoTimes()
    {
        const bool bStart = Changed(TODO_START_DATETIME, ESub::Date);
        const bool bDue = Changed(TODO_END_DATETIME, ESub::Date);
        const bool bAlarm =
            Changed(TODO_ALARM_DATETIME, ESub::Date) || Changed(TODO_SILENT_ALARM_DATETIME, ESub::Date);
        const int dtstart = m_Lines.Find("DTSTART"), dueLine = m_Lines.Find("DUE");
        const TimeForm startForm = FormOf(m_Lines, dtstart), dueForm = FormOf(m_Lines, dueLine);
        const GSM_DateTime* start = DateOf(After(), TODO_START_DATETIME);
        const GSM_DateTime* due = DateOf(After(), TODO_END_DATETIME);
        const GSM_DateTime* alarm = DateOf(After(), TODO_ALARM_DATETIME);
        if (!alarm)
            alarm = DateOf(After(), TODO_SILENT_ALARM_DATETIME);
        Derived derived = DerivedOf(m_Lines);
        const bool bMadeUp = derived.start == "DTSTART-FROM-ALARM";
        const bool bAlarmOnly = !start && !due && alarm;
        if (!bStart && !bDue && !(bMadeUp && bAlarm))
            return;

        if (!bStart && !bMadeUp)
            start = DateOf(*m_pRead, TODO_START_DATETIME);
        if (!bDue)
            due = DateOf(*m_pRead, TODO_END_DATETIME);
        const bool bWasDate = (startForm.bPresent || dueForm.bPresent) &&
                              (!startForm.bPresent || startForm.eKind == TimeForm::Date) &&
                              (!dueForm.bPresent || dueForm.eKind == TimeForm::Date);
        const bool bDate = bWasDate && (!start || IsMidnight(*start)) && (!due || IsMidnight(*due));
        const bool bFlip = bWasDate != bDate;
        // Without a start or a due date an alarm needs a time to count from (as the writer does it).
        const GSM_DateTime* from = start ? start : (bAlarmOnly ? alarm : nullptr);
        const TimeForm fallback = startForm.bPresent ? startForm : dueForm;
        if (bStart || bFlip || bMadeUp || bAlarmOnly) {
            m_Lines.Set("DTSTART",
                        from ? TimeLine("DTSTART", *from, WithDate(fallback, bDate)) : std::string());
            m_bStartRemoved = !from && dtstart >= 0;
        }
        if (bMadeUp != bAlarmOnly) {
            derived.start = bAlarmOnly ? "DTSTART-FROM-ALARM" : "";
            SetDerived(m_Lines, derived);
        }
        const bool bDuration = dueLine < 0 && m_Lines.Find("DURATION") >= 0;
        if (!bDue && !bFlip && !(bDuration && (bStart || bMadeUp)))
            return;
        if (!due) {
            m_Lines.Set("DUE", {});
            m_Lines.Set("DURATION", {});
            return;
        }
        if (bDuration && start && Seconds(*due, *start) >= 0) {
            m_Lines.Set("DURATION", Folded("DURATION:" + FormatDuration(Seconds(*due, *start))));
            return;
        }
        m_Lines.Set("DUE", TimeLine("DUE", *due, WithDate(dueForm.bPresent ? dueForm : fallback, bDate)));
        m_Lines.Set("DURATION", {});
    }

    // Done or not, and when.
    void ToDoState()
    {
        const auto percent = [&] {
            const PropertyPtr prop = ParseLine(m_Lines, m_Lines.Find("PERCENT-COMPLETE"));
            return prop && icalproperty_get_value(prop.get()) ? icalproperty_get_percentcomplete(prop.get())
                                                              : -1;
        };
        if (Changed(TODO_COMPLETED, ESub::Number)) {
            int done = 0;
            if (!NumberOf(After(), TODO_COMPLETED, done)) {
                // Neither done nor open: no state the reader takes for one.
                const PropertyPtr status = ParseLine(m_Lines, m_Lines.Find("STATUS"));
                if (status && icalproperty_get_value(status.get()) &&
                    icalproperty_get_status(status.get()) != ICAL_STATUS_CANCELLED)
                    m_Lines.Set("STATUS", {});
                if (percent() >= 100)
                    m_Lines.Set("PERCENT-COMPLETE", {});
                m_Lines.Set("COMPLETED", {});
            } else if (done) {
                m_Lines.Set("STATUS", "STATUS:COMPLETED\r\n");
                if (percent() >= 0)
                    m_Lines.Set("PERCENT-COMPLETE", "PERCENT-COMPLETE:100\r\n");
            } else {
                m_Lines.Set("STATUS", "STATUS:NEEDS-ACTION\r\n");
                if (percent() >= 100)
                    m_Lines.Set("PERCENT-COMPLETE", "PERCENT-COMPLETE:0\r\n");
                m_Lines.Set("COMPLETED", {});
            }
        }
        if (Changed(TODO_COMPLETED_DATETIME, ESub::Date)) {
            const GSM_DateTime* when = DateOf(After(), TODO_COMPLETED_DATETIME);
            m_Lines.Set("COMPLETED", when ? Folded("COMPLETED:" + FormatUtcFromLocal(*when)) : std::string());
        }
        int category = 0;
        if (Changed(TODO_CATEGORY, ESub::Number))
            m_Lines.Set("X-MERILO-CATEGORY", NumberOf(After(), TODO_CATEGORY, category)
                                                 ? Folded("X-MERILO-CATEGORY:" + std::to_string(category))
                                                 : std::string());
        if (m_Sides.ChangedBy([](const GSM_ToDoEntry& e) { return RawInt(e.Priority); })) {
            const int priority = RawInt(After().Priority);
            m_Lines.Set("PRIORITY", priority == GSM_Priority_High     ? "PRIORITY:1\r\n"
                                    : priority == GSM_Priority_Medium ? "PRIORITY:5\r\n"
                                    : priority == GSM_Priority_Low    ? "PRIORITY:9\r\n"
                                                                      : "");
        }
    }

    // ------------------------------------------------ both

    void NoteType()
    {
        const bool bChanged = m_Sides.ChangedBy([](const Entry& e) { return RawInt(e.Type); });
        const int type = RawInt(bChanged ? After().Type : m_pRead->Type);
        // Without a type written the reader takes one from the start's form,
        // which a change may have turned.
        const int fallback = kEvent && !m_bStartDate ? GSM_CAL_MEETING : GSM_CAL_MEMO;
        if (!bChanged && (type == fallback || HasNoteType(m_Lines)))
            return;
        SetNoteType(m_Lines, type);
    }

    void Stamps()
    {
        const std::string stamp = FormatUtc(m_Now);
        m_Lines.Set("DTSTAMP", "DTSTAMP:" + stamp + "\r\n");
        m_Lines.Set("LAST-MODIFIED", "LAST-MODIFIED:" + stamp + "\r\n");
        // Only a component that counts its revisions gets the next number:
        // where it is missing, it is 0 and may stay so (RFC 5545 leaves it to the organizer).
        const int sequence = m_Lines.Find("SEQUENCE");
        const PropertyPtr prop = ParseLine(m_Lines, sequence);
        if (prop && icalproperty_get_value(prop.get()))
            m_Lines.Replace(
                sequence,
                "SEQUENCE:" + std::to_string(std::max(0, icalproperty_get_sequence(prop.get())) + 1) +
                    "\r\n");
    }

    // A changed alarm gets a new trigger, a removed one goes with every
    // VALARM the reader would take in its place; the other VALARMs stay.
    // Relative triggers are set so that the reader finds the phone's time,
    // also where the start they count from moved (see FinishAlarms).
    void Alarms()
    {
        const std::vector<AlarmLines> alarms = AlarmsOf(m_Lines);
        for (const bool bTone : {true, false}) {
            const int type = bTone ? m_Kinds.tone : m_Kinds.silent;
            const bool bChanged = Changed(type, ESub::Date);
            const GSM_DateTime* target = bChanged ? DateOf(After(), type) : DateOf(*m_pRead, type);
            const int picked = PickAlarm(alarms, bTone);
            if (bChanged && !target) {
                for (std::size_t a = 0; a < alarms.size(); ++a)
                    if (alarms[a].rank > 0 && alarms[a].bTone == bTone)
                        m_Lines.DropAlarm(static_cast<int>(a));
                continue;
            }
            if (!target || (picked < 0 && !bChanged))
                continue;
            if (picked < 0) {
                // Counted from the start (a to-do's due date without one); FinishAlarms corrects the guess.
                const GSM_DateTime* base = DateOf(After(), m_Kinds.start);
                const GSM_DateTime* due = kEvent ? nullptr : DateOf(After(), m_Kinds.end);
                const bool bEnd = !base && due;
                m_Fixes.push_back({bTone, -1, base || due ? Seconds(*target, bEnd ? *due : *base) : 0, bEnd,
                                   *target, true});
                continue;
            }
            const AlarmLines& alarm = alarms[static_cast<std::size_t>(picked)];
            if (!alarm.bRelative) {
                if (bChanged)
                    m_Lines.Replace(alarm.trigger,
                                    Folded("TRIGGER;VALUE=DATE-TIME:" + FormatUtcFromLocal(*target)));
                continue;
            }
            long long seconds = alarm.seconds;
            if (const GSM_DateTime* was = DateOf(*m_pRead, type); bChanged && was)
                seconds += Seconds(*target, *was);
            // RFC 5545 wants a DTSTART for a trigger related to the start.
            const bool bToEnd = !alarm.bEnd && m_bStartRemoved;
            m_Fixes.push_back(
                {bTone, alarm.trigger, seconds, alarm.bEnd || bToEnd, *target, bChanged || bToEnd});
        }
    }

    std::string Render()
    {
        std::string added;
        std::string summary;
        TextOfSub(After(), m_Kinds.text, summary);
        for (const Fix& fix : m_Fixes) {
            if (fix.trigger < 0)
                AddAlarm(added, fix.bTone, TriggerLine(fix.seconds, fix.bEnd), summary);
            else if (fix.bWrite)
                m_Lines.Replace(fix.trigger, Folded(TriggerLine(fix.seconds, fix.bEnd)));
        }
        return m_Lines.Text(added);
    }

    // The reader says where each relative trigger counts from (the start, an
    // occurrence of a series, a made-up start): read back once, and a trigger
    // that misses the alarm's time is moved by what it misses.
    std::string FinishAlarms()
    {
        std::string text = Render();
        if (m_Fixes.empty())
            return text;
        const std::unique_ptr<Entry> read = ReadBack<Entry>(text, false, m_Now, nullptr);
        if (!read)
            return text;
        bool bAgain = false;
        for (Fix& fix : m_Fixes) {
            const GSM_DateTime* got = DateOf(*read, fix.bTone ? m_Kinds.tone : m_Kinds.silent);
            if (!got || SameClock(*got, fix.target))
                continue;
            fix.seconds += Seconds(fix.target, *got);
            fix.bWrite = true;
            bAgain = true;
        }
        return bAgain ? Render() : text;
    }

    struct Fix {
        bool bTone;
        int trigger; // line of the TRIGGER; -1 for a VALARM to add
        long long seconds;
        bool bEnd;
        GSM_DateTime target;
        bool bWrite;
    };

    CSides<Record, Entry> m_Sides;
    std::time_t m_Now;
    Kinds m_Kinds;
    bool m_bOld; // the block is a vCalendar 1.0 one
    CLines m_Lines;
    std::unique_ptr<Entry> m_pRead; // the block as the reader reads it
    bool m_bSingle = false;         // a series that reaches the phone as one occurrence
    TimeForm::EKind m_StartForm = TimeForm::Floating;
    bool m_bStartDate = false; // DTSTART (as written now) is a date
    bool m_bStartRemoved = false;
    std::vector<Fix> m_Fixes;
};

struct LibicalSetup {
    LibicalSetup() { icalerror_set_errors_are_fatal(0); }
};

template <class Record, class Entry>
std::string Merge(const std::string& block, const Record& before, const Record* pStored, const Record& after,
                  std::time_t now)
{
    static LibicalSetup setup;
    CMerge<Record, Entry> merge(block, before, pStored, after, now);
    return merge.Run();
}

} // namespace

std::string MergePhoneChange(const std::string& block, const CCalendarEntry& before,
                             const CCalendarEntry* pBeforeStored, const CCalendarEntry& after,
                             std::time_t now)
{
    return Merge<CCalendarEntry, GSM_CalendarEntry>(block, before, pBeforeStored, after, now);
}

std::string MergePhoneChange(const std::string& block, const CToDoEntry& before,
                             const CToDoEntry* pBeforeStored, const CToDoEntry& after, std::time_t now)
{
    return Merge<CToDoEntry, GSM_ToDoEntry>(block, before, pBeforeStored, after, now);
}

std::string EntryIdentity(const std::string& block)
{
    std::string uid, recurrence;
    bool bUid = false, bRecurrence = false;
    int depth = 0;
    for (std::size_t pos = 0; pos < block.size() && !(bUid && bRecurrence);) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        std::string_view line(block.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t next = end + 1;
        const bool bContinued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (bContinued) {
            pos = next;
            continue;
        }
        if (StartsWithNoCase(line, "BEGIN:")) {
            ++depth;
        } else if (StartsWithNoCase(line, "END:")) {
            --depth;
        } else if (depth == 1) {
            const bool bIsUid = !bUid && HasName(line, "UID");
            const bool bIsRecurrence = !bRecurrence && HasName(line, "RECURRENCE-ID");
            if (bIsUid || bIsRecurrence) {
                std::string logical(line);
                AppendFoldedLines(block, next, logical);
                const std::string_view value = TrimRight(ValueOf(logical));
                if (bIsUid) {
                    uid.assign(value);
                    bUid = true;
                } else {
                    // The value alone: the same instance named with its zone's
                    // TZID or without compares equal; UTC and zoned forms of
                    // one instant do not (that would need the zone's data).
                    recurrence = Upper(value);
                    bRecurrence = true;
                }
            }
        }
        pos = next;
    }
    if (uid.empty())
        return {};
    return bRecurrence && !recurrence.empty() ? uid + "\n" + recurrence : uid;
}
