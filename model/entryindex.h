#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

// Finds for a source record the first record of a list that the source record
// matches (source.Compare(record, false)), the same one a walk of the list in
// order finds, without walking the whole list.
//
// Every record sits in one bucket per slot: slot 0 holds all records of its
// Type, slot k (1..6) the records whose first sub-entry of type k has a given
// key, or those without such a sub-entry. A record can match the source only
// if, for each type k the source has, it lacks k or its first k has the key of
// the source's first k. So the source's matches all lie in the union of two
// buckets of one slot; the index walks a small such union in list order.
// Buckets are doubly linked lists of node ids, so removing a record is O(1).
// The same holds for record.Compare(source, ...), so FindFirst serves that
// direction too. List may be const when the index only finds.
template <class Entry, class List = std::list<std::unique_ptr<Entry>>> class CEntryIndex
{
  public:
    using Position = decltype(std::declval<List&>().begin());
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    explicit CEntryIndex(List& list) : m_pList(&list)
    {
        m_Pos.reserve(list.size());
        m_Entries.reserve(list.size());
        m_Buckets.reserve(list.size() + 16);
        m_Table.Reserve(list.size() + 16);
        // The start date settles most searches: index it in the same pass.
        for (int slot : {0, 1}) {
            m_Links[slot].reserve(list.size());
            m_bBuilt[slot] = true;
        }
        for (auto it = list.begin(); it != list.end(); ++it)
            Add(it);
    }

    // Indexes a record appended to the list's tail.
    void Add(Position pos)
    {
        const std::uint32_t id = std::uint32_t(m_Pos.size());
        m_Pos.push_back(pos);
        m_Entries.push_back(pos->get());
        for (int slot = 0; slot < kSlots; ++slot)
            if (m_bBuilt[slot]) {
                m_Links[slot].emplace_back();
                Link(id, slot, BucketFor(**pos, slot));
            }
    }

    // Node of the first matching record in list order, or kNone.
    std::uint32_t Find(const Entry& source)
    {
        return FindFirst(source, [&source](const Entry& record) { return source.Compare(record, false); });
    }

    // As Find, among the records that `accept` also takes.
    template <class Accept> std::uint32_t FindWhere(const Entry& source, Accept accept)
    {
        return FindFirst(source, [&source, &accept](const Entry& record) {
            return source.Compare(record, false) && accept(record);
        });
    }

    // Node of the first record in list order for which match(record) holds,
    // or kNone. match may hold only where source.Compare(record, false) or
    // record.Compare(source, false) holds (a location test on top is fine).
    template <class Match> std::uint32_t FindFirst(const Entry& source, Match match)
    {
        const int type = int(source.GetType());
        std::uint32_t best[2] = {m_Table.Get(MakeKey(type, 0, true, 0)), kNone};
        int bestSlot = 0;
        std::size_t bestCost = Size(best[0]);
        for (int slot : kPreference) {
            if (bestCost <= kGoodEnough)
                break;
            const int i = source.FindSubEntry(slot);
            if (i == -1)
                continue;
            if (!m_bBuilt[slot])
                Build(slot);
            const std::uint32_t with = m_Table.Get(MakeKey(type, slot, true, source.GetSubEntryKey(i)));
            const std::uint32_t without = m_Table.Get(MakeKey(type, slot, false, 0));
            const std::size_t cost = Size(with) + Size(without);
            if (cost < bestCost) {
                bestCost = cost;
                best[0] = with;
                best[1] = without;
                bestSlot = slot;
            }
        }
        if (bestCost == 0)
            return kNone;
        if (best[1] == best[0])
            best[1] = kNone;
        // Both buckets are in list order (node ids grow with the position);
        // merge them so that the first match found is the first in the list.
        const std::vector<Links>& links = m_Links[bestSlot];
        std::uint32_t a = Head(best[0]);
        std::uint32_t b = Head(best[1]);
        while (a != kNone || b != kNone) {
            std::uint32_t id;
            if (b == kNone || (a != kNone && a < b)) {
                id = a;
                a = links[a].next;
            } else {
                id = b;
                b = links[b].next;
            }
            if (match(*m_Entries[id]))
                return id;
        }
        return kNone;
    }

    Position At(std::uint32_t id) const { return m_Pos[id]; }

    // Takes a record out of the index; the caller erases it from the list.
    void Remove(std::uint32_t id)
    {
        for (int slot = 0; slot < kSlots; ++slot)
            if (m_bBuilt[slot])
                Unlink(id, slot);
        m_Pos[id] = m_pList->end();
        m_Entries[id] = nullptr;
    }

  private:
    static constexpr int kSlots = 7;
    // Slots are built when a search first needs one, the likeliest to be
    // selective first; most searches are settled by the start date alone.
    static constexpr int kPreference[] = {1, 5, 2, 6, 3, 4};
    static constexpr std::size_t kGoodEnough = 8;

    // A bucket's key: Type, slot and sub-entry key mixed into one number.
    // Keys that collide only share a bucket; Compare still decides.
    static std::uint64_t MakeKey(int type, int slot, bool has, std::uint64_t key)
    {
        std::uint64_t h =
            key ^ (std::uint64_t(std::uint32_t(type)) << 32 | std::uint64_t(slot) << 1 | std::uint64_t(has));
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    }

    struct Links {
        std::uint32_t prev = kNone;
        std::uint32_t next = kNone;
        std::uint32_t bucket = kNone;
    };
    struct Bucket {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
        std::uint32_t size = 0;
    };

    // Key to bucket id, open addressing: one probe sequence in one array.
    class CTable
    {
      public:
        std::uint32_t Get(std::uint64_t key) const
        {
            if (m_Slots.empty())
                return kNone;
            for (std::size_t i = std::size_t(key) & m_Mask;; i = (i + 1) & m_Mask) {
                const Cell& e = m_Slots[i];
                if (e.bucket == kNone)
                    return kNone;
                if (e.key == key)
                    return e.bucket;
            }
        }

        // The bucket id of the key; `fresh` when the key is new.
        std::uint32_t Put(std::uint64_t key, std::uint32_t fresh)
        {
            if ((m_Count + 1) * 2 > m_Slots.size())
                Grow(m_Slots.empty() ? 64 : m_Slots.size() * 2);
            for (std::size_t i = std::size_t(key) & m_Mask;; i = (i + 1) & m_Mask) {
                Cell& e = m_Slots[i];
                if (e.bucket == kNone) {
                    e = Cell{key, fresh};
                    ++m_Count;
                    return fresh;
                }
                if (e.key == key)
                    return e.bucket;
            }
        }

        void Reserve(std::size_t keys)
        {
            std::size_t size = 64;
            while (size < 2 * keys)
                size *= 2;
            if (size > m_Slots.size())
                Grow(size);
        }

      private:
        struct Cell {
            std::uint64_t key = 0;
            std::uint32_t bucket = kNone;
        };

        void Grow(std::size_t size)
        {
            std::vector<Cell> old;
            old.swap(m_Slots);
            m_Slots.resize(size);
            m_Mask = m_Slots.size() - 1;
            m_Count = 0;
            for (const Cell& e : old)
                if (e.bucket != kNone)
                    Put(e.key, e.bucket);
        }

        std::vector<Cell> m_Slots;
        std::size_t m_Mask = 0;
        std::size_t m_Count = 0;
    };

    static std::uint64_t KeyOf(const Entry& entry, int slot)
    {
        const int type = int(entry.GetType());
        if (slot == 0)
            return MakeKey(type, 0, true, 0);
        const int i = entry.FindSubEntry(slot);
        return i == -1 ? MakeKey(type, slot, false, 0) : MakeKey(type, slot, true, entry.GetSubEntryKey(i));
    }

    std::uint32_t BucketFor(const Entry& entry, int slot)
    {
        const std::uint32_t id = m_Table.Put(KeyOf(entry, slot), std::uint32_t(m_Buckets.size()));
        if (id == m_Buckets.size())
            m_Buckets.emplace_back();
        return id;
    }

    void Build(int slot)
    {
        m_bBuilt[slot] = true;
        m_Links[slot].assign(m_Pos.size(), Links{});
        for (std::uint32_t id = 0; id < m_Pos.size(); ++id)
            if (m_Entries[id] != nullptr)
                Link(id, slot, BucketFor(*m_Entries[id], slot));
    }

    std::size_t Size(std::uint32_t bucket) const { return bucket == kNone ? 0 : m_Buckets[bucket].size; }
    std::uint32_t Head(std::uint32_t bucket) const
    {
        return bucket == kNone ? kNone : m_Buckets[bucket].head;
    }

    void Link(std::uint32_t id, int slot, std::uint32_t bucketId)
    {
        Bucket& bucket = m_Buckets[bucketId];
        Links& links = m_Links[slot][id];
        links.bucket = bucketId;
        links.prev = bucket.tail;
        links.next = kNone;
        if (bucket.tail == kNone)
            bucket.head = id;
        else
            m_Links[slot][bucket.tail].next = id;
        bucket.tail = id;
        ++bucket.size;
    }

    void Unlink(std::uint32_t id, int slot)
    {
        std::vector<Links>& all = m_Links[slot];
        Links& links = all[id];
        Bucket& bucket = m_Buckets[links.bucket];
        if (links.prev == kNone)
            bucket.head = links.next;
        else
            all[links.prev].next = links.next;
        if (links.next == kNone)
            bucket.tail = links.prev;
        else
            all[links.next].prev = links.prev;
        --bucket.size;
    }

    List* m_pList;
    bool m_bBuilt[kSlots] = {};
    std::vector<Position> m_Pos;
    std::vector<const Entry*> m_Entries;
    std::vector<Links> m_Links[kSlots];
    std::vector<Bucket> m_Buckets;
    CTable m_Table;
};
