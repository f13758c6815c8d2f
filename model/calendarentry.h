#pragma once

#include "model/phonetext.h"

#include <gammu.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One calendar entry. Holds what its Gammu structure uses, not the whole
// 130 KB structure; GetEntry rebuilds a full structure equal in every used field.
class CCalendarEntry {
public:
    explicit CCalendarEntry(const GSM_CalendarEntry& entry);
    CCalendarEntry(const CCalendarEntry& other);
    CCalendarEntry& operator=(const CCalendarEntry& other);
    virtual ~CCalendarEntry();

    void GetEntry(GSM_CalendarEntry& entry) const;
    // GetEntry without clearing the structure first: every field Gammu reads
    // up to EntriesNum is set, the rest keeps what it held.
    void UnpackInto(GSM_CalendarEntry& entry) const;
    // Gammu's past test (GSM_IsCalendarNoteFromThePast). Gammu reads the clock
    // and the time zone at every call; the second form takes today's date
    // (GSM_GetCurrentDateTime) from a caller that tests many entries. A series
    // is past when its last occurrence is, which its rule tells: both are
    // defined beside the recurrence rules (formats/pastentries.cpp).
    bool IsFromThePast() const;
    bool IsFromThePast(const GSM_DateTime& today) const;
    // For an entry without a start: whether its end (else its alarm) lies
    // before today; a dateless one is never past. Empty when it has a start.
    std::optional<bool> PastWithoutStart(const GSM_DateTime& today) const;
    int FindSubEntry(int type) const;
    bool CompareDate(int i, int j, const CCalendarEntry& other) const;
    bool CompareText(int i, int j, const CCalendarEntry& other) const;
    bool Compare(const CCalendarEntry& other, bool bLocation) const;
    void GetText(std::string& text) const;
    // The text of a text sub-entry.
    std::string GetSubEntryText(int i) const;

    GSM_CalendarNoteType GetType() const;
    int GetLocation() const;
    void SetLocation(int location);
    int GetSubEntryCount() const;
    int GetSubEntryType(int i) const;
    int GetSubEntryNumber(int i) const;
    GSM_DateTime GetSubEntryDate(int i) const;
    void SetSubEntryTimezone(int i, int timezone);
    // Equal for sub-entries that the comparison takes as equal (date without
    // time zone, text with ASCII case folded); for indexes.
    std::uint64_t GetSubEntryKey(int i) const;

    // The original iCalendar block (BEGIN:VEVENT .. END:VEVENT) of an entry read
    // from a file; empty for entries from the phone or built in memory.
    const std::string& GetSourceBlock() const;
    void SetSourceBlock(std::string block);

    // A series the phone cannot hold reaches it as one-offs, its occurrences
    // ahead; each is a record that shares the series' block, which a file
    // holds once.
    bool IsSeriesOccurrence() const;
    // Marks this record as an occurrence of `series` (itself one, or the
    // record read from the block), sharing its block.
    void MakeOccurrenceOf(const CCalendarEntry& series);
    // Both stand for the same series, read from one block.
    bool SameSeries(const CCalendarEntry& other) const;

private:
    struct Data;
    // Copies share one block until one of them is changed, so that copying a
    // record (a calendar into another) copies no dates and no texts.
    Data* m_pData;
};

// One to-do entry, the same way.
class CToDoEntry {
public:
    explicit CToDoEntry(const GSM_ToDoEntry& entry);
    CToDoEntry(const CToDoEntry& other);
    CToDoEntry& operator=(const CToDoEntry& other);
    virtual ~CToDoEntry();

    void GetEntry(GSM_ToDoEntry& entry) const;
    int FindSubEntry(int type) const;
    bool CompareDate(int i, int j, const CToDoEntry& other) const;
    bool CompareText(int i, int j, const CToDoEntry& other) const;
    bool Compare(const CToDoEntry& other, bool bLocation) const;
    void GetText(std::string& text) const;
    std::string GetSubEntryText(int i) const;

    GSM_CalendarNoteType GetType() const;
    int GetLocation() const;
    void SetLocation(int location);
    int GetSubEntryCount() const;
    int GetSubEntryType(int i) const;
    int GetSubEntryNumber(int i) const;
    int GetPriority() const;
    GSM_DateTime GetSubEntryDate(int i) const;
    std::uint64_t GetSubEntryKey(int i) const;

    const std::string& GetSourceBlock() const;
    void SetSourceBlock(std::string block);

private:
    struct Data;
    Data* m_pData;
};
