/*
 * Fills and searches a flat list of key/value views. Insertion and look-up both go through KeyBit
 * and IndexOf, and IndexOf scans the items only when the key's bit is already set in m_nKeySet. It
 * reports a missing key as size(), so find turns a miss into end() without a case of its own.
 */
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
        // A repeated key adds nothing here, but rest has already passed both of its texts, so the
        // items after it still line up.
        try_emplace(key, value);
    }
    // Moving the pointer leaves the string object where it is, so the views stay valid even when
    // the text is short enough to lie inside that object.
    m_pOwnText = std::move(text);
}

std::pair<CFieldMap::iterator, bool> CFieldMap::try_emplace(std::string_view key,
                                                            std::string_view value)
{
    const std::uint64_t bit = KeyBit(key);
    const std::size_t at = IndexOf(key, bit);
    if (at != size()) return {begin() + static_cast<std::ptrdiff_t>(at), false};
    if (m_items.empty()) m_items.reserve(nFirstCapacity);
    m_items.emplace_back(key, value);
    // Without this, IndexOf would call the stored key absent and a repeat of it would be added as
    // a second item.
    m_nKeySet |= bit;
    return {m_items.end() - 1, true};
}

std::string_view& CFieldMap::operator[](std::string_view key)
{
    // The reference points into the vector: a later insertion may reallocate it and leave the
    // reference dangling.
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
    return begin() + static_cast<std::ptrdiff_t>(IndexOf(key, KeyBit(key)));
}

CFieldMap::const_iterator CFieldMap::find(std::string_view key) const
{
    return begin() + static_cast<std::ptrdiff_t>(IndexOf(key, KeyBit(key)));
}

std::uint64_t CFieldMap::KeyBit(std::string_view key)
{
    // front() and back() need at least one character.
    if (key.empty()) return 1;
    // Keys differ mostly in their length and their last character (c0..c7, e0..e7); the
    // multiplies spread that over the top bits, six of which pick the bit.
    std::uint32_t mixed = static_cast<std::uint32_t>(key.size()) * 0x9E3779B1u ^
                          static_cast<unsigned char>(key.front()) * 0x85EBCA77u ^
                          static_cast<unsigned char>(key.back()) * 0xC2B2AE3Du;
    mixed ^= mixed >> 15;
    mixed *= 0x2C1B3C6Du;
    // The shift leaves 0 to 63, always a valid bit position.
    return std::uint64_t{1} << (mixed >> 26);
}

std::size_t CFieldMap::IndexOf(std::string_view key, std::uint64_t bit) const
{
    // A clear bit proves the key absent; a set bit may come from another key, so the items decide.
    if ((m_nKeySet & bit) == 0) return m_items.size();
    const auto same = [key](const value_type& item) {
        return item.first.size() == key.size() &&
               (key.empty() || item.first.back() == key.back()) && item.first == key;
    };
    return static_cast<std::size_t>(std::find_if(m_items.begin(), m_items.end(), same) -
                                    m_items.begin());
}

bool operator==(const CFieldMap& a, const CFieldMap& b)
{
    // Keys are unique within a map, so with equal sizes, finding each item of a in b is enough.
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const CFieldMap::value_type& item) {
        auto it = b.find(item.first);
        return it != b.end() && it->second == item.second;
    });
}
