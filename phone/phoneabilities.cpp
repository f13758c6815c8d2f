/*
 * Works out what a phone's driver can do with calendar and to-do entries, sorts Gammu's errors
 * into "cannot" and "gone", and shifts entry times between local digits and the driver's basis.
 * AbilitiesOf starts from defaults that allow everything and takes away what the connection, model
 * and maker rule out. The time basis it picks is what ToPhoneTimes and FromPhoneTimes expect; both
 * change the entry in place, so each must run once per transfer, as a second UTC conversion would
 * shift the times again.
 */
#include "phone/phoneabilities.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string_view>

#include "model/gammutime.h"
#include "phone/gammuapi.h"

namespace {
std::string Lower(const char* text)
{
    std::string s = text != nullptr ? text : "";
    // tolower is undefined for negative values, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool IsOneOf(const std::string& value, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), value) != names.end();
}

SKindAbilities Nothing()
{
    // The values go by position, in the order the fields of SKindAbilities are declared; a field
    // inserted there shifts them.
    return SKindAbilities{false, false, false, false, 0, false};
}

std::string DescribeKind(const SKindAbilities& kind)
{
    std::string verbs;
    // A comma goes in only once a verb is there: reading and deleting without adding gives "lesen,
    // löschen".
    auto Add = [&verbs](bool bCan, const char* verb) {
        if (!bCan)
            return;
        if (!verbs.empty())
            verbs += ", ";
        verbs += verb;
    };
    Add(kind.bRead, "lesen");
    Add(kind.bAdd, "schreiben");
    Add(kind.bDelete, "löschen");
    return verbs.empty() ? "keine" : verbs;
}
} // namespace

std::string SPhoneAbilities::Describe() const
{
    return "Termine: " + DescribeKind(calendar) + "; Aufgaben: " + DescribeKind(todo);
}

SPhoneAbilities AbilitiesOf(GSM_StateMachine* s, CGammuApi& gammu, const std::string& manufacturer)
{
    SPhoneAbilities abilities;
    if (s == nullptr)
        return abilities;
    const GSM_Config* config = gammu.GetConfig(s, 0);
    const std::string model = config != nullptr ? Lower(config->Model) : std::string();
    const GSM_ConnectionType connection = gammu.GetUsedConnection(s);
    GSM_PhoneModel* info = gammu.GetModelInfo(s);
    const bool bObexModel =
        info != nullptr && info->model != nullptr && info->model[0] != 0 && GSM_IsPhoneFeatureAvailable(info, F_OBEX);

    // Tested before the connection types, so that a "dummy" model keeps the full defaults whatever
    // connection is configured.
    if (model == "dummy" || connection == GCT_NONE) {
        abilities.bVCalendarCodec = true;
        return abilities;
    }
    const bool bSwitchesToObex =
        connection == GCT_AT || connection == GCT_PROXYAT || connection == GCT_IRDAAT || connection == GCT_DKU2AT;
    // The last condition covers AT lines to a model with the OBEX feature: with an empty model
    // setting they count as OBEX, while an explicit "at" leads on to the AT rules below.
    if (IsOneOf(model, {"atobex", "obexgen", "obexirmc", "seobex", "obexnone", "mobex"}) ||
        connection == GCT_BLUEOBEX || connection == GCT_IRDAOBEX || connection == GCT_PROXYOBEX ||
        (bSwitchesToObex && bObexModel && model != "at")) {
        // IrMC phones keep their vCalendar times in UTC.
        abilities.timeBasis = ETimeBasis::Utc;
        abilities.bListsOncePerConnection = true;
        abilities.bVCalendarCodec = true;
        return abilities;
    }
    // Other connections keep the defaults, to be corrected by the phone's first answers.
    if (!bSwitchesToObex && connection != GCT_BLUEAT)
        return abilities;

    // Gammu's AT driver: no to-dos for any maker, the calendar by maker.
    abilities.todo = Nothing();
    const std::string maker = Lower(manufacturer.c_str());
    if (maker.find("siemens") != std::string::npos) {
        // Without a count, reading tries the locations up to 50.
        abilities.calendar.bStatus = false;
        abilities.calendar.iLastLocation = 50;
        abilities.bVCalendarCodec = true;
    } else if (maker.find("samsung") != std::string::npos || maker.find("motorola") != std::string::npos) {
        // Adding and changing are not implemented; Motorola's even answers
        // success when it could not lock the calendar.
        abilities.calendar.bAdd = false;
        abilities.calendar.bChange = false;
    } else {
        abilities.calendar = Nothing();
        // True only for a blank maker. "Nokia" also ends up without a calendar here, but as a
        // known maker.
        abilities.bMakerUnknown = maker.find_first_not_of(" \t") == std::string::npos;
    }
    return abilities;
}

bool IsNotSupported(GSM_Error error)
{
    return error == ERR_NOTSUPPORTED || error == ERR_NOTIMPLEMENTED;
}

bool IsPhoneGone(GSM_Error error)
{
    // Any other code means that the phone may still answer the next question.
    switch (error) {
    case ERR_TIMEOUT:
    case ERR_DEVICEREADERROR:
    case ERR_DEVICEWRITEERROR:
    case ERR_DEVICENOTEXIST:
    case ERR_DEVICEOPENERROR:
    case ERR_DEVICENOTWORK:
    case ERR_NOTCONNECTED:
        return true;
    default:
        return false;
    }
}

std::string PhoneGoneLine(GSM_Error error)
{
    if (error == ERR_TIMEOUT)
        return "Das Telefon antwortet nicht mehr.";
    return "Die Verbindung zum Telefon ist unterbrochen.";
}

namespace {
// Gammu's mark for a to-do without a due date.
bool IsNoDueDate(const GSM_DateTime& d)
{
    return d.Year == 2037 && d.Month == 12 && d.Day == 31 && d.Hour == 23 && d.Minute == 59;
}

// Fields that keep the entry's own zone mark; a date mktime cannot place is
// left as it was.
void SetFields(GSM_DateTime& d, const std::tm& t, int timezone)
{
    // The assignment replaces the whole struct, so the zone has to be set after it.
    d = FromTm(t);
    d.Timezone = timezone;
}

void ToUtc(GSM_DateTime& d)
{
    // mktime reads the digits in the process's zone: 14:00 at UTC+2 becomes 12:00 with zone 0.
    std::tm local = ToTm(d);
    const std::time_t when = std::mktime(&local);
    std::tm utc{};
    if (when != std::time_t(-1) && gmtime_r(&when, &utc) != nullptr)
        SetFields(d, utc, 0);
}

void FromUtc(GSM_DateTime& d)
{
    std::tm utc = ToTm(d);
    const std::time_t when = timegm(&utc);
    std::tm local{};
    if (when != std::time_t(-1) && localtime_r(&when, &local) != nullptr)
        SetFields(d, local, 0);
}

// The local zone's offset at that time; Gammu writes "Z" only for 0.
void MarkLocal(GSM_DateTime& d)
{
    // Only the mark changes, not the digits: at UTC+2 it is 7200 seconds. Where the offset is 0,
    // local and UTC digits are the same, so a "Z" is right.
    std::tm local = ToTm(d);
    if (std::mktime(&local) != std::time_t(-1))
        d.Timezone = int(local.tm_gmtoff);
}

bool IsTimeSub(const GSM_CalendarEntry&, int type)
{
    return type == CAL_START_DATETIME || type == CAL_END_DATETIME || type == CAL_TONE_ALARM_DATETIME ||
           type == CAL_SILENT_ALARM_DATETIME || type == CAL_LAST_MODIFIED;
}

bool IsTimeSub(const GSM_ToDoEntry&, int type)
{
    return type == TODO_END_DATETIME || type == TODO_ALARM_DATETIME || type == TODO_SILENT_ALARM_DATETIME ||
           type == TODO_LAST_MODIFIED || type == TODO_START_DATETIME || type == TODO_COMPLETED_DATETIME;
}

template <class Entry, class Convert> void ForEachTime(Entry& entry, Convert convert)
{
    // The count comes with the entry, so it is held within the array's bounds.
    const int n = std::clamp(entry.EntriesNum, 0, int(std::size(entry.Entries)));
    for (int i = 0; i < n; ++i) {
        auto& sub = entry.Entries[i];
        // The mark for "no due date" must stay exact: shifted by an hour it would read as a real
        // date.
        if (!IsTimeSub(entry, sub.EntryType) || sub.Date.Year == 0 || IsNoDueDate(sub.Date))
            continue;
        convert(sub.Date);
    }
}
} // namespace

void ToPhoneTimes(GSM_CalendarEntry& entry, ETimeBasis basis)
{
    ForEachTime(entry, basis == ETimeBasis::Utc ? ToUtc : MarkLocal);
}

void ToPhoneTimes(GSM_ToDoEntry& entry, ETimeBasis basis)
{
    ForEachTime(entry, basis == ETimeBasis::Utc ? ToUtc : MarkLocal);
}

void FromPhoneTimes(GSM_CalendarEntry& entry, ETimeBasis basis)
{
    // Local digits need no way back; their zone mark stays as it is.
    if (basis == ETimeBasis::Utc)
        ForEachTime(entry, FromUtc);
}

void FromPhoneTimes(GSM_ToDoEntry& entry, ETimeBasis basis)
{
    if (basis == ETimeBasis::Utc)
        ForEachTime(entry, FromUtc);
}
