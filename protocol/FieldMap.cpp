#include "FieldMap.h"

#include <algorithm>
#include <stdexcept>

CFieldMap::CFieldMap(std::initializer_list<value_type> items)
{
    for (const value_type& item : items) try_emplace(item.first, item.second);
}

std::pair<CFieldMap::iterator, bool> CFieldMap::try_emplace(std::string_view key,
                                                            std::string_view value)
{
    auto it = find(key);
    if (it != end()) return {it, false};
    if (m_items.empty()) m_items.reserve(nFirstCapacity);
    m_items.emplace_back(std::string(key), std::string(value));
    return {m_items.end() - 1, true};
}

std::string& CFieldMap::operator[](std::string_view key)
{
    return try_emplace(key, std::string_view()).first->second;
}

const std::string& CFieldMap::at(std::string_view key) const
{
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no such field");
    return it->second;
}

CFieldMap::iterator CFieldMap::find(std::string_view key)
{
    return std::find_if(m_items.begin(), m_items.end(),
                        [key](const value_type& item) { return item.first == key; });
}

CFieldMap::const_iterator CFieldMap::find(std::string_view key) const
{
    return std::find_if(m_items.begin(), m_items.end(),
                        [key](const value_type& item) { return item.first == key; });
}

bool operator==(const CFieldMap& a, const CFieldMap& b)
{
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const CFieldMap::value_type& item) {
        auto it = b.find(item.first);
        return it != b.end() && it->second == item.second;
    });
}
