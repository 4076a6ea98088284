#include "FieldMap.h"

#include <algorithm>
#include <stdexcept>

CFieldMap::CFieldMap(std::initializer_list<value_type> items)
{
    // The whole text first, then the views: the buffer must not move once they point into it.
    auto text = std::make_shared<std::string>();
    for (const value_type& item : items) text->append(item.first).append(item.second);
    std::string_view rest = *text;
    for (const value_type& item : items) {
        const std::string_view key = rest.substr(0, item.first.size());
        rest.remove_prefix(key.size());
        const std::string_view value = rest.substr(0, item.second.size());
        rest.remove_prefix(value.size());
        try_emplace(key, value);
    }
    m_pOwnText = std::move(text);
}

std::pair<CFieldMap::iterator, bool> CFieldMap::try_emplace(std::string_view key,
                                                            std::string_view value)
{
    const char tag = Tag(key);
    const std::size_t at = IndexOf(key, tag);
    if (at != size()) return {begin() + static_cast<std::ptrdiff_t>(at), false};
    if (m_items.empty()) m_items.reserve(nFirstCapacity);
    m_items.emplace_back(key, value);
    m_tags.push_back(tag);
    m_nTagSet |= TagBit(tag);
    return {m_items.end() - 1, true};
}

std::string_view& CFieldMap::operator[](std::string_view key)
{
    return try_emplace(key, std::string_view()).first->second;
}

std::string_view CFieldMap::at(std::string_view key) const
{
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no such field");
    return it->second;
}

CFieldMap::iterator CFieldMap::find(std::string_view key)
{
    return begin() + static_cast<std::ptrdiff_t>(IndexOf(key, Tag(key)));
}

CFieldMap::const_iterator CFieldMap::find(std::string_view key) const
{
    return begin() + static_cast<std::ptrdiff_t>(IndexOf(key, Tag(key)));
}

char CFieldMap::Tag(std::string_view key)
{
    if (key.empty()) return 0;
    // Keys differ mostly in their length and their last character (c0..c7, e0..e7); the
    // multiplies spread that over the top byte, whose low six bits also pick the set's bit.
    std::uint32_t mixed = static_cast<std::uint32_t>(key.size()) * 0x9E3779B1u ^
                          static_cast<unsigned char>(key.front()) * 0x85EBCA77u ^
                          static_cast<unsigned char>(key.back()) * 0xC2B2AE3Du;
    mixed ^= mixed >> 15;
    mixed *= 0x2C1B3C6Du;
    return static_cast<char>(mixed >> 24);
}

std::size_t CFieldMap::IndexOf(std::string_view key, char tag) const
{
    if ((m_nTagSet & TagBit(tag)) == 0) return m_tags.size();
    // std::find, not memchr: a frame's few dozen tags are passed faster inline than by a call.
    for (auto it = std::find(m_tags.begin(), m_tags.end(), tag); it != m_tags.end();
         it = std::find(it + 1, m_tags.end(), tag)) {
        const auto i = static_cast<std::size_t>(it - m_tags.begin());
        if (m_items[i].first == key) return i;
    }
    return m_tags.size();
}

bool operator==(const CFieldMap& a, const CFieldMap& b)
{
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const CFieldMap::value_type& item) {
        auto it = b.find(item.first);
        return it != b.end() && it->second == item.second;
    });
}
