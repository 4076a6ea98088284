#include "FieldMap.h"

#include <algorithm>
#include <cstring>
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
    const std::size_t at = IndexOf(key);
    if (at != size()) return {begin() + static_cast<std::ptrdiff_t>(at), false};
    if (m_items.empty()) {
        m_items.reserve(nFirstCapacity);
        m_tags.reserve(nFirstCapacity);
    }
    m_items.emplace_back(key, value);
    m_tags.push_back(Tag(key));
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
    return begin() + static_cast<std::ptrdiff_t>(IndexOf(key));
}

CFieldMap::const_iterator CFieldMap::find(std::string_view key) const
{
    return begin() + static_cast<std::ptrdiff_t>(IndexOf(key));
}

unsigned char CFieldMap::Tag(std::string_view key)
{
    if (key.empty()) return 0;
    // Keys differ mostly in their length and their last character (c0..c7, e0..e7).
    const unsigned mixed = (static_cast<unsigned>(key.size()) * 31u +
                            static_cast<unsigned char>(key.front())) * 31u +
                           static_cast<unsigned char>(key.back());
    return static_cast<unsigned char>(mixed ^ (mixed >> 8));
}

std::size_t CFieldMap::IndexOf(std::string_view key) const
{
    const unsigned char tag = Tag(key);
    const unsigned char* tags = m_tags.data();
    const std::size_t n = m_tags.size();
    for (std::size_t i = 0; i < n; ++i) {
        const void* hit = std::memchr(tags + i, tag, n - i);
        if (hit == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - tags);
        if (m_items[i].first == key) return i;
    }
    return n;
}

bool operator==(const CFieldMap& a, const CFieldMap& b)
{
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const CFieldMap::value_type& item) {
        auto it = b.find(item.first);
        return it != b.end() && it->second == item.second;
    });
}
