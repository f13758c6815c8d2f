#include "sync/phoneread.h"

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
        lines.push_back("Einträge, die das Telefon nicht zeigte, werden in diesem Lauf weder gelöscht noch neu "
                        "übertragen. \"Kalender löschen\" entfernt auch nicht lesbare Einträge.");
    return lines;
}

void KeepUnreadable(CCalendar& phone, CCalendar& known, CCalendar& unknown)
{
    CCalendar found(phone.Profile());
    phone.CollectMissing(known, found);
    for (const auto& pEntry : found.CalendarEntries()) {
        auto copy = std::make_unique<CCalendarEntry>(*pEntry);
        copy->SetLocation(-1);
        unknown.AddCalendarEntry(*copy);
        phone.AppendCalendarEntry(std::move(copy));
    }
    for (const auto& pEntry : found.ToDoEntries()) {
        auto copy = std::make_unique<CToDoEntry>(*pEntry);
        copy->SetLocation(-1);
        unknown.AddToDoEntry(*copy);
        phone.AppendToDoEntry(std::move(copy));
    }
}
