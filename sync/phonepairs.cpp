#include "sync/phonepairs.h"

#include <filesystem>
#include <map>
#include <type_traits>

#include "model/entryindex.h"
#include "phone/encodershapes.h"
#include "sync/statefolder.h"

namespace fs = std::filesystem;

bool SameBothWays(const CCalendarEntry& a, const CCalendarEntry& b)
{
    return a.Compare(b, false) && b.Compare(a, false);
}

bool SameBothWays(const CToDoEntry& a, const CToDoEntry& b)
{
    return a.Compare(b, false) && b.Compare(a, false);
}

namespace {
template <class Entry, class Pair>
void PairUp(const std::list<std::unique_ptr<Entry>>& list, std::vector<Pair>& pairs)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        auto next = std::next(it);
        Pair pair;
        pair.sent = std::make_unique<Entry>(**it);
        pair.stored = std::make_unique<Entry>(**next);
        pairs.push_back(std::move(pair));
        it = next;
    }
}

// For each pair, the raw entry that shows its stored form; each raw entry
// stands for one pair at most.
template <class Entry, class Pair>
std::map<const Entry*, const Entry*> Assign(const std::list<std::unique_ptr<Entry>>& raw,
                                            const std::vector<Pair>& pairs)
{
    std::map<const Entry*, const Entry*> sentFor;
    if (pairs.empty() || raw.empty())
        return sentFor;
    CEntryIndex<Entry, const std::list<std::unique_ptr<Entry>>> index(raw);
    for (const Pair& pair : pairs) {
        const Entry& stored = *pair.stored;
        const std::uint32_t found =
            index.FindWhere(stored, [&stored](const Entry& other) { return other.Compare(stored, false); });
        if (found == decltype(index)::kNone)
            continue;
        sentFor[index.At(found)->get()] = pair.sent.get();
        index.Remove(found);
    }
    return sentFor;
}
} // namespace

namespace {
template <class Entry, class Pair> const Entry* StoredIn(const std::vector<Pair>& pairs, const Entry& sent)
{
    for (const Pair& pair : pairs)
        if (SameBothWays(*pair.sent, sent))
            return pair.stored.get();
    return nullptr;
}

template <class Entry, class Pair> void AddPair(std::vector<Pair>& pairs, const Entry& sent, const Entry& stored)
{
    if (SameBothWays(sent, stored))
        return;
    Pair pair;
    pair.sent = std::make_unique<Entry>(sent);
    pair.stored = std::make_unique<Entry>(stored);
    pairs.push_back(std::move(pair));
}
} // namespace

const CCalendarEntry* CPhonePairs::StoredFormOf(const CCalendarEntry& sent) const
{
    return StoredIn(m_Calendar, sent);
}

const CToDoEntry* CPhonePairs::StoredFormOf(const CToDoEntry& sent) const
{
    return StoredIn(m_ToDo, sent);
}

void CPhonePairs::Add(const CCalendarEntry& sent, const CCalendarEntry& stored)
{
    AddPair(m_Calendar, sent, stored);
}

void CPhonePairs::Add(const CToDoEntry& sent, const CToDoEntry& stored)
{
    AddPair(m_ToDo, sent, stored);
}

void CPhonePairs::Load(std::vector<std::string>& lines)
{
    m_Calendar.clear();
    m_ToDo.clear();
    std::error_code ec;
    if (StateFolder::IsMissing() || !fs::exists(StateFolder::kPairsFile, ec))
        return;
    CCalendar file(*m_pProfile);
    const GSM_Error error = file.ReadFile(StateFolder::kPairsFile, "", "");
    file.TakeMessages();
    if (error != ERR_NONE || file.GetSkippedComponents() > 0 || file.GetCalendarCount() % 2 != 0 ||
        file.GetToDoCount() % 2 != 0) {
        lines.push_back(std::string("Die Datei ") + StateFolder::kPairsFile +
                        " ist nicht lesbar; vom Telefon verändert gespeicherte Einträge werden neu erkannt.");
        return;
    }
    PairUp(file.CalendarEntries(), m_Calendar);
    PairUp(file.ToDoEntries(), m_ToDo);
}

void CPhonePairs::ToUserForms(const CCalendar& raw, CCalendar& out) const
{
    const auto calendar = Assign(raw.CalendarEntries(), m_Calendar);
    for (const auto& pEntry : raw.CalendarEntries()) {
        auto it = calendar.find(pEntry.get());
        auto copy = std::make_unique<CCalendarEntry>(it == calendar.end() ? *pEntry : *it->second);
        copy->SetLocation(pEntry->GetLocation());
        out.AppendCalendarEntry(std::move(copy));
    }
    const auto todo = Assign(raw.ToDoEntries(), m_ToDo);
    for (const auto& pEntry : raw.ToDoEntries()) {
        auto it = todo.find(pEntry.get());
        auto copy = std::make_unique<CToDoEntry>(it == todo.end() ? *pEntry : *it->second);
        copy->SetLocation(pEntry->GetLocation());
        out.AppendToDoEntry(std::move(copy));
    }
}

namespace {
template <class Gammu, class Entry> std::vector<std::string> Differences(const Entry& sent, const Entry& stored)
{
    // Gammu's structures are about 130 KB each: on the heap.
    auto meant = std::make_unique<Gammu>();
    auto held = std::make_unique<Gammu>();
    sent.GetEntry(*meant);
    stored.GetEntry(*held);
    return ShapeDifferences(*meant, *held);
}
std::vector<std::string> DifferencesOf(const CCalendarEntry& sent, const CCalendarEntry& stored)
{
    return Differences<GSM_CalendarEntry>(sent, stored);
}
std::vector<std::string> DifferencesOf(const CToDoEntry& sent, const CToDoEntry& stored)
{
    return Differences<GSM_ToDoEntry>(sent, stored);
}

template <class Entry, class Pair>
void LearnKind(const std::list<std::unique_ptr<Entry>>& sent, const std::vector<SPhoneAdd>& adds,
               const std::list<std::unique_ptr<Entry>>& raw, std::vector<Pair>& pairs, const char* what,
               std::vector<std::string>& lines)
{
    std::map<int, const Entry*> atLocation;
    for (const auto& pEntry : raw)
        atLocation.emplace(pEntry->GetLocation(), pEntry.get());
    std::size_t i = 0;
    for (const auto& pSent : sent) {
        const SPhoneAdd* add = i < adds.size() ? &adds[i] : nullptr;
        ++i;
        if (add == nullptr || add->error != ERR_NONE)
            continue;
        std::string text;
        pSent->GetText(text);
        auto it = add->iLocation > 0 ? atLocation.find(add->iLocation) : atLocation.end();
        if (it == atLocation.end()) {
            // Without the location the stored form cannot be told apart.
            bool bFound = false;
            for (const auto& pRaw : raw)
                bFound = bFound || SameBothWays(*pRaw, *pSent);
            if (!bFound)
                lines.push_back(std::string("Das Telefon hat ") + what + " \"" + text + "\" verändert gespeichert.");
            continue;
        }
        if (!SameBothWays(*it->second, *pSent)) {
            Pair pair;
            pair.sent = std::make_unique<Entry>(*pSent);
            pair.stored = std::make_unique<Entry>(*it->second);
            pairs.push_back(std::move(pair));
            lines.push_back(std::string("Das Telefon hat ") + what + " \"" + text +
                            "\" verändert gespeichert; beide Formen gelten als derselbe Eintrag.");
        }
        // The comparison above passes over fields one side lacks and over
        // the series; what the phone shows may still mean something else: a
        // limit of this phone, named.
        if (const auto differences = DifferencesOf(*pSent, *it->second); !differences.empty())
            lines.push_back(PhoneLimitLine(text, std::is_same_v<Entry, CToDoEntry>, differences));
    }
}

template <class Entry, class Pair>
void PruneKind(const std::list<std::unique_ptr<Entry>>& raw, std::vector<Pair>& pairs)
{
    const auto kept = Assign(raw, pairs);
    std::vector<Pair> still;
    for (Pair& pair : pairs) {
        bool bHeld = false;
        for (const auto& [pRaw, pSent] : kept)
            bHeld = bHeld || pSent == pair.sent.get();
        if (bHeld)
            still.push_back(std::move(pair));
    }
    pairs.swap(still);
}
} // namespace

void CPhonePairs::Learn(const CCalendar& sent, const std::vector<SPhoneAdd>& calendarAdds,
                        const std::vector<SPhoneAdd>& toDoAdds, const CCalendar& raw,
                        std::vector<std::string>& lines)
{
    LearnKind(sent.CalendarEntries(), calendarAdds, raw.CalendarEntries(), m_Calendar, "den Eintrag", lines);
    LearnKind(sent.ToDoEntries(), toDoAdds, raw.ToDoEntries(), m_ToDo, "die Aufgabe", lines);
}

void CPhonePairs::Prune(const CCalendar& raw)
{
    PruneKind(raw.CalendarEntries(), m_Calendar);
    PruneKind(raw.ToDoEntries(), m_ToDo);
}

bool CPhonePairs::Save(std::string& csError) const
{
    std::error_code ec;
    if (Size() == 0) {
        fs::remove(StateFolder::kPairsFile, ec);
        return true;
    }
    // Sent and stored form one after the other, per kind.
    CCalendar file(*m_pProfile, StateFolder::kPairsFile);
    for (const auto& pair : m_Calendar) {
        file.AddCalendarEntry(*pair.sent);
        file.AddCalendarEntry(*pair.stored);
    }
    for (const auto& pair : m_ToDo) {
        file.AddToDoEntry(*pair.sent);
        file.AddToDoEntry(*pair.stored);
    }
    if (file.WriteFile(false))
        return true;
    csError = std::string("Die Datei ") + StateFolder::kPairsFile + " konnte nicht geschrieben werden.";
    return false;
}
