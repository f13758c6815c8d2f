#include "sync/phoneread.h"

#include <algorithm>

bool OnlyEntriesUnreadable(const CCalendar& phone)
{
    const CCalendar::SPhoneGaps& gaps = phone.PhoneGaps();
    return gaps.Any() && !gaps.bStatusFailed && !gaps.bUnplaced;
}

std::vector<std::string> UnreadableLines(const CCalendar::SPhoneGaps& gaps)
{
    std::vector<std::string> lines;
    for (int location : gaps.calendar)
        lines.push_back("Eintrag an Speicherplatz " + std::to_string(location) + " ist nicht lesbar.");
    for (int location : gaps.todo)
        lines.push_back("Aufgabe an Speicherplatz " + std::to_string(location) + " ist nicht lesbar.");
    if (gaps.bUnplaced)
        lines.push_back("Nicht alle Einträge des Telefons konnten gelesen werden.");
    if (!lines.empty())
        lines.push_back("Was dort stand, wird weder im Kalender gelöscht noch erneut zum Telefon gesendet; alles "
                        "andere wird abgeglichen. Abhilfe: den Eintrag im Telefon löschen oder neu speichern. "
                        "\"Kalender löschen\" (merilo-cli delete) entfernt auch nicht lesbare Einträge; der "
                        "nächste Lauf bringt dann alle Einträge des Kalenders wieder ins Telefon.");
    return lines;
}

namespace {
bool Holds(const std::vector<int>& locations, int location)
{
    return std::find(locations.begin(), locations.end(), location) != locations.end();
}

// An entry whose place the snapshot names may only sit at a location that
// could not be read; one without a place, or a read that lost track of the
// places, may sit anywhere.
template <class Entry>
bool MaySitUnread(const Entry& entry, const std::vector<int>& gaps, const CCalendar::SPhoneGaps& all)
{
    return all.bUnplaced || all.bStatusFailed || entry.GetLocation() < 0 || Holds(gaps, entry.GetLocation());
}
} // namespace

void KeepUnreadable(CCalendar& phone, const CCalendar::SPhoneGaps& gaps, CCalendar& known, CCalendar& unknown)
{
    CCalendar found(phone.Profile());
    phone.CollectMissing(known, found);
    for (const auto& pEntry : found.CalendarEntries()) {
        if (!MaySitUnread(*pEntry, gaps.calendar, gaps))
            continue;
        auto copy = std::make_unique<CCalendarEntry>(*pEntry);
        copy->SetLocation(-1);
        unknown.AddCalendarEntry(*copy);
        phone.AppendCalendarEntry(std::move(copy));
    }
    for (const auto& pEntry : found.ToDoEntries()) {
        if (!MaySitUnread(*pEntry, gaps.todo, gaps))
            continue;
        auto copy = std::make_unique<CToDoEntry>(*pEntry);
        copy->SetLocation(-1);
        unknown.AddToDoEntry(*copy);
        phone.AppendToDoEntry(std::move(copy));
    }
}
