#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "phone/phonewrite.h"

class IProfileStore;

// Entries the phone stores in another form than it was sent (texts cut,
// "=XX" decoded, fields dropped): the pair of both forms, kept in the state
// folder, so that the comparisons see the user's form wherever the phone
// shows the stored one. Nothing is added or deleted again because of the
// difference.
class CPhonePairs {
public:
    explicit CPhonePairs(IProfileStore& profile) : m_pProfile(&profile) {}

    // Reads the pairs of earlier runs; a file that cannot be read counts as
    // no pairs, with a line.
    void Load(std::vector<std::string>& lines);
    // `out` gets the entries of `raw` (as the phone gave them) with each
    // stored form replaced by its sent form, at the phone's location.
    void ToUserForms(const CCalendar& raw, CCalendar& out) const;
    // After adds: each entry of `sent` that the phone holds in another form
    // at the location it gave the entry becomes a pair.
    void Learn(const CCalendar& sent, const std::vector<SPhoneAdd>& calendarAdds,
               const std::vector<SPhoneAdd>& toDoAdds, const CCalendar& raw, std::vector<std::string>& lines);
    // The form the phone stored `sent` in; null when it stored it as sent.
    const CCalendarEntry* StoredFormOf(const CCalendarEntry& sent) const;
    const CToDoEntry* StoredFormOf(const CToDoEntry& sent) const;
    // After a change the phone made was written into the calendar as `sent`:
    // the phone holds it as `stored`.
    void Add(const CCalendarEntry& sent, const CCalendarEntry& stored);
    void Add(const CToDoEntry& sent, const CToDoEntry& stored);
    // Drops the pairs whose stored form the phone no longer holds.
    void Prune(const CCalendar& raw);
    bool Save(std::string& csError) const;

    std::size_t Size() const { return m_Calendar.size() + m_ToDo.size(); }

private:
    template <class Entry> struct SPair {
        std::unique_ptr<Entry> sent;
        std::unique_ptr<Entry> stored;
    };
    IProfileStore* m_pProfile;
    std::vector<SPair<CCalendarEntry>> m_Calendar;
    std::vector<SPair<CToDoEntry>> m_ToDo;
};

// Both forms equal under the comparison, in both directions.
bool SameBothWays(const CCalendarEntry& a, const CCalendarEntry& b);
bool SameBothWays(const CToDoEntry& a, const CToDoEntry& b);
