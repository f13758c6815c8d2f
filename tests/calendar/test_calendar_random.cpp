#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <tuple>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "model/calendar.h"
#include "phone/gammuapi.h"
#include "tests/support/dummyphone.h"
#include "view/meriloview.h"

// The set operations and the phone deletion against a plain linear reference
// written from their definition, on random calendars full of near-equal entries.

namespace
{

struct ModelSub {
    int type;
    GSM_DateTime date;
    std::string text;
};

struct Model {
    int type;
    int label;
    std::vector<ModelSub> subs;
};

bool IsDate(int type)
{
    return type >= 1 && type <= 4;
}
bool IsText(int type)
{
    return type == 5 || type == 6;
}

std::string FoldAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The comparison as defined, on the model.
bool RefMatches(const Model& self, const Model& other)
{
    if (self.type != other.type)
        return false;
    for (const ModelSub& sub : self.subs) {
        if (!IsDate(sub.type) && !IsText(sub.type))
            continue;
        const ModelSub* first = nullptr;
        for (const ModelSub& o : other.subs)
            if (o.type == sub.type) {
                first = &o;
                break;
            }
        if (first == nullptr)
            continue;
        if (IsDate(sub.type)) {
            const GSM_DateTime &a = sub.date, &b = first->date;
            if (a.Second != b.Second || a.Minute != b.Minute || a.Hour != b.Hour || a.Day != b.Day ||
                a.Month != b.Month || a.Year != b.Year)
                return false;
        } else if (FoldAscii(sub.text) != FoldAscii(first->text)) {
            return false;
        }
    }
    return true;
}

// Builds records through one scratch structure: only the used sub-entries
// are written, which is all a record reads.
class CBuilder
{
  public:
    CBuilder() : m_pCal(new GSM_CalendarEntry()), m_pToDo(new GSM_ToDoEntry()) {}

    GSM_CalendarEntry& Calendar(const Model& m)
    {
        m_pCal->Type = GSM_CalendarNoteType(m.type);
        m_pCal->Location = m.label;
        m_pCal->EntriesNum = int(m.subs.size());
        for (std::size_t i = 0; i < m.subs.size(); ++i) {
            GSM_SubCalendarEntry& sub = m_pCal->Entries[i];
            sub.EntryType = GSM_CalendarType(m.subs[i].type);
            sub.Date = m.subs[i].date;
            sub.Number = int(i);
            SetUnicodeText(sub.Text, 64, m.subs[i].text);
        }
        return *m_pCal;
    }

    GSM_ToDoEntry& ToDo(const Model& m)
    {
        m_pToDo->Type = GSM_CalendarNoteType(m.type);
        m_pToDo->Location = m.label;
        m_pToDo->EntriesNum = int(m.subs.size());
        for (std::size_t i = 0; i < m.subs.size(); ++i) {
            GSM_SubToDoEntry& sub = m_pToDo->Entries[i];
            sub.EntryType = GSM_ToDoType(m.subs[i].type);
            sub.Date = m.subs[i].date;
            sub.Number = unsigned(i * 7);
            SetUnicodeText(sub.Text, 64, m.subs[i].text);
        }
        return *m_pToDo;
    }

    // Gammu's rule, but for an entry without a start: then its first end,
    // else its first alarm, decides, and an entry without a date is current.
    bool RefIsPast(const Model& m)
    {
        const GSM_DateTime* pEnd = nullptr;
        const GSM_DateTime* pAlarm = nullptr;
        for (const auto& sub : m.subs) {
            if (sub.type == CAL_START_DATETIME)
                return GSM_IsCalendarNoteFromThePast(&Calendar(m));
            if (sub.type == CAL_END_DATETIME && pEnd == nullptr)
                pEnd = &sub.date;
            if ((sub.type == CAL_TONE_ALARM_DATETIME || sub.type == CAL_SILENT_ALARM_DATETIME) && pAlarm == nullptr)
                pAlarm = &sub.date;
        }
        const GSM_DateTime* pDate = pEnd != nullptr ? pEnd : pAlarm;
        if (pDate == nullptr)
            return false;
        GSM_DateTime today{};
        GSM_GetCurrentDateTime(&today);
        return std::make_tuple(pDate->Year, pDate->Month, pDate->Day) <
               std::make_tuple(today.Year, today.Month, today.Day);
    }

  private:
    std::unique_ptr<GSM_CalendarEntry> m_pCal;
    std::unique_ptr<GSM_ToDoEntry> m_pToDo;
};

class CRandomModels
{
  public:
    explicit CRandomModels(unsigned seed) : m_Rng(seed) {}

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_Rng); }

    Model Make(bool bToDo)
    {
        // 21 is the calendar's last-modified stamp, 13 the to-do's.
        static const int kTypes[] = {1, 1, 1, 2, 3, 4, 5, 5, 5, 6, 7, 21};
        static const char* kTexts[] = {"arzt", "ARZT", "Arzt", "arzt ", "übung", "Übung", "ÜBUNG", "", "b"};
        Model m;
        m.type = bToDo ? (Pick(4) == 0 ? GSM_CAL_CALL : GSM_CAL_MEMO)
                       : (Pick(3) == 0 ? GSM_CAL_BIRTHDAY : GSM_CAL_MEETING);
        m.label = 0;
        const int count = Pick(5);
        for (int i = 0; i < count; ++i) {
            ModelSub sub;
            sub.type = kTypes[Pick(12)];
            if (bToDo && sub.type == 21)
                sub.type = TODO_LAST_MODIFIED;
            sub.date =
                MakeDate(Pick(4) == 0 ? 2001 : 2099, 1, 1 + Pick(2), 8 + Pick(2), 0, Pick(5) == 0 ? 1 : 0);
            sub.date.Timezone = Pick(2) ? 7200 : 0;
            sub.text = kTexts[Pick(9)];
            m.subs.push_back(sub);
        }
        return m;
    }

    // A variant of an existing model: same, a changed case, a sub-entry more
    // or less, another time zone.
    Model Vary(const Model& base)
    {
        Model m = base;
        switch (Pick(6)) {
        case 0:
            if (!m.subs.empty())
                m.subs.erase(m.subs.begin() + Pick(int(m.subs.size())));
            break;
        case 1: {
            const Model extra = Make(base.type == GSM_CAL_MEMO || base.type == GSM_CAL_CALL);
            m.subs.push_back(extra.subs.empty() ? ModelSub{5, MakeDate(2099, 1, 1), "ARZT"}
                                                : extra.subs.front());
            break;
        }
        case 2:
            for (ModelSub& s : m.subs)
                s.date.Timezone += 3600;
            break;
        case 3:
            for (ModelSub& s : m.subs)
                if (!s.text.empty() && s.text[0] >= 'a' && s.text[0] <= 'z')
                    s.text[0] = char(s.text[0] - 'a' + 'A');
            break;
        default:
            break;
        }
        return m;
    }

    std::vector<Model> List(const std::vector<Model>& pool, int maxCount, int& nextLabel, bool bToDo)
    {
        std::vector<Model> list;
        const int count = Pick(maxCount + 1);
        for (int i = 0; i < count; ++i) {
            Model m = Pick(5) == 0 ? Make(bToDo) : Vary(pool[Pick(int(pool.size()))]);
            m.label = nextLabel++;
            list.push_back(m);
        }
        return list;
    }

  private:
    std::mt19937 m_Rng;
};

void Load(CCalendar& calendar, CBuilder& builder, const std::vector<Model>& cal,
          const std::vector<Model>& todo)
{
    for (const Model& m : cal)
        calendar.AppendCalendarEntry(std::make_unique<CCalendarEntry>(builder.Calendar(m)));
    for (const Model& m : todo)
        calendar.AppendToDoEntry(std::make_unique<CToDoEntry>(builder.ToDo(m)));
}

std::vector<int> Labels(const CalendarEntryList& list)
{
    std::vector<int> labels;
    for (const auto& e : list)
        labels.push_back(e->GetLocation());
    return labels;
}

std::vector<int> Labels(const ToDoEntryList& list)
{
    std::vector<int> labels;
    for (const auto& e : list)
        labels.push_back(e->GetLocation());
    return labels;
}

std::vector<int> Labels(const std::vector<Model>& list)
{
    std::vector<int> labels;
    for (const Model& m : list)
        labels.push_back(m.label);
    return labels;
}

// Linear reference operations on models. `pastTest` is false for to-dos.
void RefCollect(const std::vector<Model>& source, std::vector<Model>& reference, std::vector<Model>& target,
                CBuilder& builder, bool bPastTest)
{
    const std::size_t n = source.size();
    for (std::size_t s = 0; s < n; ++s) {
        const Model e = source[s];
        bool bFound = false;
        for (std::size_t r = 0; r < reference.size() && !bFound; ++r)
            bFound = RefMatches(e, reference[r]);
        if (!bFound && !(bPastTest && builder.RefIsPast(e)))
            target.push_back(e);
    }
}

void RefAppend(const std::vector<Model>& source, std::vector<Model>& to, CBuilder& builder, bool bPastTest)
{
    for (const Model& e : source)
        if (!(bPastTest && builder.RefIsPast(e)))
            to.push_back(e);
}

void RefRemove(const std::vector<Model>& source, std::vector<Model>& from)
{
    for (const Model& e : source)
        for (std::size_t r = 0; r < from.size(); ++r)
            if (RefMatches(e, from[r])) {
                from.erase(from.begin() + long(r));
                break;
            }
}

// The phone deletion as defined: for each entry to delete, the first phone
// record not deleted yet whose comparison with the entry holds.
void RefDelete(const std::vector<Model>& toDelete, std::vector<Model> phone, bool bLocation,
               std::vector<int>& deleted)
{
    std::vector<bool> gone(phone.size(), false);
    for (const Model& e : toDelete)
        for (std::size_t r = 0; r < phone.size(); ++r)
            if (!gone[r] && RefMatches(phone[r], e) && (!bLocation || phone[r].label == e.label)) {
                gone[r] = true;
                deleted.push_back(phone[r].label);
                break;
            }
}

// A phone that accepts every deletion and notes the locations, in order.
class CDeletionLog : public CGammuApi
{
  public:
    GSM_Error DeleteCalendar(GSM_StateMachine*, GSM_CalendarEntry* note) override
    {
        m_Deleted.push_back(note->Location);
        return ERR_NONE;
    }
    GSM_Error DeleteToDo(GSM_StateMachine*, GSM_ToDoEntry* note) override
    {
        m_Deleted.push_back(note->Location);
        return ERR_NONE;
    }
    std::vector<int> m_Deleted;
};

} // namespace

// Every set operation, on thousands of random calendars, gives entry for entry
// and in order what the linear definition gives.
TEST(CalendarDifferential, SetOperationsEqualLinearDefinition)
{
    CRandomModels rng(20240611);
    CBuilder builder;
    int iMatchedSome = 0;
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::vector<Model> calPool, todoPool;
        for (int i = 0; i < 6; ++i) {
            calPool.push_back(rng.Make(false));
            todoPool.push_back(rng.Make(true));
        }
        const int maxCount = round % 10 == 0 ? 120 : 25;
        int nextLabel = 1;
        std::vector<Model> srcCal = rng.List(calPool, maxCount, nextLabel, false);
        std::vector<Model> srcToDo = rng.List(todoPool, maxCount, nextLabel, true);
        std::vector<Model> calCal = rng.List(calPool, maxCount, nextLabel, false);
        std::vector<Model> calToDo = rng.List(todoPool, maxCount, nextLabel, true);
        std::vector<Model> tgtCal = rng.List(calPool, 3, nextLabel, false);
        std::vector<Model> tgtToDo = rng.List(todoPool, 3, nextLabel, true);
        const int syncCalendar = rng.Pick(6) != 0;
        const int syncToDo = rng.Pick(6) != 0;
        const int op = rng.Pick(4);

        CMemoryProfile profile;
        CSyncInfo info(profile);
        info.SetSyncCalendar(syncCalendar);
        info.SetSyncToDoTo(syncToDo);
        info.Save();
        CCalendar source(profile), calendar(profile), target(profile);
        Load(source, builder, srcCal, srcToDo);
        Load(calendar, builder, calCal, calToDo);
        Load(target, builder, tgtCal, tgtToDo);
        const std::size_t before = calCal.size() + calToDo.size();

        switch (op) {
        case 0:
            calendar.CollectMissing(source, target);
            if (syncCalendar)
                RefCollect(srcCal, calCal, tgtCal, builder, true);
            if (syncToDo)
                RefCollect(srcToDo, calToDo, tgtToDo, builder, false);
            break;
        case 1:
            // The reference is its own target.
            calendar.CollectMissing(source, calendar);
            if (syncCalendar)
                RefCollect(srcCal, calCal, calCal, builder, true);
            if (syncToDo)
                RefCollect(srcToDo, calToDo, calToDo, builder, false);
            break;
        case 2:
            calendar.AppendFrom(source);
            if (syncCalendar)
                RefAppend(srcCal, calCal, builder, true);
            if (syncToDo)
                RefAppend(srcToDo, calToDo, builder, false);
            break;
        default:
            calendar.RemoveMatching(source);
            if (syncCalendar)
                RefRemove(srcCal, calCal);
            if (syncToDo)
                RefRemove(srcToDo, calToDo);
            if (calCal.size() + calToDo.size() != before)
                ++iMatchedSome;
            break;
        }
        ASSERT_EQ(Labels(calendar.CalendarEntries()), Labels(calCal));
        ASSERT_EQ(Labels(calendar.ToDoEntries()), Labels(calToDo));
        ASSERT_EQ(Labels(target.CalendarEntries()), Labels(tgtCal));
        ASSERT_EQ(Labels(target.ToDoEntries()), Labels(tgtToDo));
        ASSERT_EQ(Labels(source.CalendarEntries()), Labels(srcCal));
        ASSERT_EQ(Labels(source.ToDoEntries()), Labels(srcToDo));
    }
    // The random calendars do meet: removals happen in most rounds that remove.
    EXPECT_GT(iMatchedSome, 400);
}

// The record's own comparison agrees with the definition on random pairs.
TEST(CalendarDifferential, CompareEqualsDefinition)
{
    CRandomModels rng(7);
    CBuilder builder;
    int iMatches = 0;
    for (int i = 0; i < 20000; ++i) {
        const bool bToDo = i % 2;
        Model a = rng.Make(bToDo);
        Model b = rng.Pick(2) ? rng.Vary(a) : rng.Make(bToDo);
        const bool expected = RefMatches(a, b);
        iMatches += expected;
        if (bToDo) {
            CToDoEntry ra(builder.ToDo(a));
            CToDoEntry rb(builder.ToDo(b));
            ASSERT_EQ(ra.Compare(rb, false), expected) << i;
        } else {
            CCalendarEntry ra(builder.Calendar(a));
            CCalendarEntry rb(builder.Calendar(b));
            ASSERT_EQ(ra.Compare(rb, false), expected) << i;
        }
    }
    EXPECT_GT(iMatches, 2000);
    EXPECT_LT(iMatches, 18000);
}

// Deleting from the phone takes, entry for entry and in order, the phone
// records the linear definition takes: equal entries take distinct records,
// the location test holds when asked for, a calendar may be its own list of
// entries to delete.
TEST(CalendarDifferential, PhoneDeletionEqualsLinearDefinition)
{
    CRandomModels rng(4711);
    CBuilder builder;
    int iDeletedSome = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        std::vector<Model> calPool, todoPool;
        for (int i = 0; i < 6; ++i) {
            calPool.push_back(rng.Make(false));
            todoPool.push_back(rng.Make(true));
        }
        const int maxCount = round % 10 == 0 ? 120 : 25;
        int nextLabel = 1;
        std::vector<Model> phoneCal = rng.List(calPool, maxCount, nextLabel, false);
        std::vector<Model> phoneToDo = rng.List(todoPool, maxCount, nextLabel, true);
        std::vector<Model> delCal = rng.List(calPool, maxCount, nextLabel, false);
        std::vector<Model> delToDo = rng.List(todoPool, maxCount, nextLabel, true);
        const bool bLocation = rng.Pick(2) == 0;
        const bool bSameCalendar = rng.Pick(8) == 0;
        // Entries to delete mostly carry locations the phone has.
        for (auto* lists : {&delCal, &delToDo}) {
            const std::vector<Model>& phone = lists == &delCal ? phoneCal : phoneToDo;
            for (Model& m : *lists)
                if (!phone.empty() && rng.Pick(4) != 0)
                    m.label = phone[rng.Pick(int(phone.size()))].label;
        }
        if (bSameCalendar) {
            delCal = phoneCal;
            delToDo = phoneToDo;
        }

        CMemoryProfile profile;
        CCalendar phone(profile), toDelete(profile);
        Load(phone, builder, phoneCal, phoneToDo);
        Load(toDelete, builder, delCal, delToDo);
        CDeletionLog gammu;
        CMeriloView view(profile);
        view.SetGammuApi(&gammu);
        view.m_pStateMachine = reinterpret_cast<GSM_StateMachine*>(&gammu);
        const bool bOk = view.DeleteFromPhone(bSameCalendar ? phone : toDelete, phone, bLocation);
        view.m_pStateMachine = nullptr;
        ASSERT_TRUE(bOk);

        std::vector<int> expected;
        RefDelete(delCal, phoneCal, bLocation, expected);
        RefDelete(delToDo, phoneToDo, bLocation, expected);
        ASSERT_EQ(gammu.m_Deleted, expected);
        iDeletedSome += !expected.empty() && expected.size() < delCal.size() + delToDo.size();
    }
    // The rounds do delete, and do leave entries without a partner.
    EXPECT_GT(iDeletedSome, 300);
}
