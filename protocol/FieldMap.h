#ifndef PDULINK_PROTOCOL_FIELDMAP_H
#define PDULINK_PROTOCOL_FIELDMAP_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The items of one parsed frame, key -> value, in the order the frame holds them. A frame
// has a few dozen items at most, so a flat vector that is searched from its start costs less
// to fill and to read than a tree: one allocation for the whole frame. Beside it a 64-bit set
// with one bit hashed from each key tells most absent keys at once, which is what a parse asks
// about every key it adds; a search that must go through the items compares whole keys only
// where the length and the last character match. The first value of a repeated key is the one
// kept, for every handler alike. Two maps are equal when they hold the same keys with the same
// values, in whatever order.
//
// Lifetime: keys and values are views, not copies. Those that CPubFun's parsers add point into
// the text passed to the parse, and that text must outlive the map and every copy of it (a
// connection parses a line it keeps for the whole dispatch). A handler that keeps a value past
// the dispatch copies it into a std::string. The same holds for try_emplace, emplace and
// operator[] called by hand. A map written out as a list owns its texts instead: the list's
// keys and values are copied into one buffer that the map and its copies share, so a table of
// expected items may be built from temporaries.
class CFieldMap {
public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using iterator = std::vector<value_type>::iterator;
    using const_iterator = std::vector<value_type>::const_iterator;

    CFieldMap() = default;
    CFieldMap(std::initializer_list<value_type> items);

    // Adds key -> value unless the key is there already; the item that holds the key either way.
    std::pair<iterator, bool> try_emplace(std::string_view key, std::string_view value);
    std::pair<iterator, bool> emplace(std::string_view key, std::string_view value)
    {
        return try_emplace(key, value);
    }
    // The value under key, added empty when there was none.
    std::string_view& operator[](std::string_view key);

    // The value under key; throws std::out_of_range when there is none.
    std::string_view at(std::string_view key) const;

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    std::size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    void clear()
    {
        m_items.clear();
        m_nKeySet = 0;
        m_pOwnText.reset();
    }

    friend bool operator==(const CFieldMap& a, const CFieldMap& b);
    friend bool operator!=(const CFieldMap& a, const CFieldMap& b) { return !(a == b); }

private:
    // A telemetry report has 24 items: room for all of them with the first one.
    static constexpr std::size_t nFirstCapacity = 32;

    // The bit of key in m_nKeySet.
    static std::uint64_t KeyBit(std::string_view key);
    // The position of key, whose bit is given, in m_items, or size() when it is not there.
    std::size_t IndexOf(std::string_view key, std::uint64_t bit) const;

    std::vector<value_type> m_items;
    std::uint64_t m_nKeySet = 0;  // KeyBit of every key in m_items
    // The texts of a map written out as a list; never changed once filled, so copies share it.
    std::shared_ptr<const std::string> m_pOwnText;
};

#endif
