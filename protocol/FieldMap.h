#ifndef PDULINK_PROTOCOL_FIELDMAP_H
#define PDULINK_PROTOCOL_FIELDMAP_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The items of one parsed frame, key -> value, in the order the frame holds them. A frame
// has a few dozen items at most, so a flat vector that is searched from its start costs less
// to fill and to read than a tree: one allocation for the whole frame, and keys and values
// short enough to stay inside their strings. The first value of a repeated key is the one kept,
// for every handler alike. Two maps are equal when they hold the same keys with the same values,
// in whatever order.
class CFieldMap {
public:
    using value_type = std::pair<std::string, std::string>;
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
    std::string& operator[](std::string_view key);

    // The value under key; throws std::out_of_range when there is none.
    const std::string& at(std::string_view key) const;

    iterator find(std::string_view key);
    const_iterator find(std::string_view key) const;
    std::size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    void clear() { m_items.clear(); }

    friend bool operator==(const CFieldMap& a, const CFieldMap& b);
    friend bool operator!=(const CFieldMap& a, const CFieldMap& b) { return !(a == b); }

private:
    // A telemetry report has 26 items: room for all of them with the first one.
    static constexpr std::size_t nFirstCapacity = 32;

    std::vector<value_type> m_items;
};

#endif
