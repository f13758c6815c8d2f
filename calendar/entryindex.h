#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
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
// buckets of one slot; the index walks the smallest such union in list order.
// Buckets are doubly linked through the nodes, so removing a record is O(1).
template <class Entry> class CEntryIndex
{
  public:
    using List = std::list<std::unique_ptr<Entry>>;
    using Position = typename List::iterator;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    explicit CEntryIndex(List& list) : m_pList(&list)
    {
        m_Nodes.reserve(list.size());
        m_Buckets.reserve(list.size() + 16);
        m_BucketIds.reserve(list.size() * 2 + 16);
        for (auto it = list.begin(); it != list.end(); ++it)
            Add(it);
    }

    // Indexes a record appended to the list's tail.
    void Add(Position pos)
    {
        const Entry& entry = **pos;
        const std::uint32_t id = std::uint32_t(m_Nodes.size());
        m_Nodes.push_back(Node{pos, {}, {}, {}});
        const int type = int(entry.GetType());
        for (int slot = 0; slot < kSlots; ++slot) {
            std::uint32_t bucket = BucketFor(type, slot, KeyOf(entry, slot), true);
            Link(id, slot, bucket);
        }
    }

    // Node of the first matching record in list order, or kNone.
    std::uint32_t Find(const Entry& source) const
    {
        const int type = int(source.GetType());
        std::uint32_t best[2] = {Lookup(type, 0, Key{true, 0}), kNone};
        std::uint32_t bestSlot = 0;
        std::size_t bestCost = Size(best[0]);
        for (int slot = 1; slot < kSlots && bestCost > 0; ++slot) {
            const int i = source.FindSubEntry(slot);
            if (i == -1)
                continue;
            const std::uint32_t with = Lookup(type, slot, Key{true, source.GetSubEntryKey(i)});
            const std::uint32_t without = Lookup(type, slot, Key{false, 0});
            const std::size_t cost = Size(with) + Size(without);
            if (cost < bestCost) {
                bestCost = cost;
                best[0] = with;
                best[1] = without;
                bestSlot = std::uint32_t(slot);
            }
        }
        if (bestCost == 0)
            return kNone;
        // Both buckets are in list order (node ids grow with the position);
        // merge them so that the first match found is the first in the list.
        std::uint32_t a = Head(best[0]);
        std::uint32_t b = Head(best[1]);
        while (a != kNone || b != kNone) {
            std::uint32_t id;
            if (b == kNone || (a != kNone && a < b)) {
                id = a;
                a = m_Nodes[a].next[bestSlot];
            } else {
                id = b;
                b = m_Nodes[b].next[bestSlot];
            }
            if (source.Compare(**m_Nodes[id].pos, false))
                return id;
        }
        return kNone;
    }

    Position At(std::uint32_t id) const { return m_Nodes[id].pos; }

    // Takes a record out of the index; the caller erases it from the list.
    void Remove(std::uint32_t id)
    {
        for (int slot = 0; slot < kSlots; ++slot)
            Unlink(id, slot);
        m_Nodes[id].pos = m_pList->end();
    }

  private:
    static constexpr int kSlots = 7;

    struct Key {
        bool has;
        std::uint64_t value;
    };
    struct Node {
        Position pos;
        std::uint32_t prev[kSlots];
        std::uint32_t next[kSlots];
        std::uint32_t bucket[kSlots];
    };
    struct Bucket {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
        std::uint32_t size = 0;
    };
    struct BucketKey {
        int type;
        int slot;
        bool has;
        std::uint64_t value;
        bool operator==(const BucketKey&) const = default;
    };
    struct BucketHash {
        std::size_t operator()(const BucketKey& k) const
        {
            std::uint64_t h = k.value * 0x9E3779B97F4A7C15ull;
            h ^= (std::uint64_t(std::uint32_t(k.type)) << 8 | std::uint64_t(k.slot) << 1 | k.has) + (h >> 29);
            return std::size_t(h * 0xBF58476D1CE4E5B9ull);
        }
    };

    static Key KeyOf(const Entry& entry, int slot)
    {
        if (slot == 0)
            return Key{true, 0};
        const int i = entry.FindSubEntry(slot);
        return i == -1 ? Key{false, 0} : Key{true, entry.GetSubEntryKey(i)};
    }

    std::uint32_t BucketFor(int type, int slot, Key key, bool create)
    {
        const BucketKey k{type, slot, key.has, key.value};
        auto it = m_BucketIds.find(k);
        if (it != m_BucketIds.end())
            return it->second;
        if (!create)
            return kNone;
        const std::uint32_t id = std::uint32_t(m_Buckets.size());
        m_Buckets.emplace_back();
        m_BucketIds.emplace(k, id);
        return id;
    }

    std::uint32_t Lookup(int type, int slot, Key key) const
    {
        auto it = m_BucketIds.find(BucketKey{type, slot, key.has, key.value});
        return it == m_BucketIds.end() ? kNone : it->second;
    }

    std::size_t Size(std::uint32_t bucket) const { return bucket == kNone ? 0 : m_Buckets[bucket].size; }
    std::uint32_t Head(std::uint32_t bucket) const
    {
        return bucket == kNone ? kNone : m_Buckets[bucket].head;
    }

    void Link(std::uint32_t id, int slot, std::uint32_t bucketId)
    {
        Bucket& bucket = m_Buckets[bucketId];
        Node& node = m_Nodes[id];
        node.bucket[slot] = bucketId;
        node.prev[slot] = bucket.tail;
        node.next[slot] = kNone;
        if (bucket.tail == kNone)
            bucket.head = id;
        else
            m_Nodes[bucket.tail].next[slot] = id;
        bucket.tail = id;
        ++bucket.size;
    }

    void Unlink(std::uint32_t id, int slot)
    {
        Node& node = m_Nodes[id];
        Bucket& bucket = m_Buckets[node.bucket[slot]];
        if (node.prev[slot] == kNone)
            bucket.head = node.next[slot];
        else
            m_Nodes[node.prev[slot]].next[slot] = node.next[slot];
        if (node.next[slot] == kNone)
            bucket.tail = node.prev[slot];
        else
            m_Nodes[node.next[slot]].prev[slot] = node.prev[slot];
        --bucket.size;
    }

    List* m_pList;
    std::vector<Node> m_Nodes;
    std::vector<Bucket> m_Buckets;
    std::unordered_map<BucketKey, std::uint32_t, BucketHash> m_BucketIds;
};
