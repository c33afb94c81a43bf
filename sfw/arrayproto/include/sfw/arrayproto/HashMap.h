#ifndef SFW_ARRAYPROTO_HASHMAP_H
#define SFW_ARRAYPROTO_HASHMAP_H

// A keyed table with a fixed answer for a missing key; `get` never inserts.

#include <cstddef>
#include <unordered_map>

namespace Wexa {
namespace Zrb {
namespace Util {

template <typename K, typename V>
class HashMap {
public:
    explicit HashMap(V notInHashmapReturnValue) : _notInHashmapReturnValue(notInHashmapReturnValue) {}

    V get(const K& key) const
    {
        const auto it = _map.find(key);
        return it == _map.end() ? _notInHashmapReturnValue : it->second;
    }
    void put(const K& key, const V& value) { _map[key] = value; }
    void remove(const K& key) { _map.erase(key); }
    bool containsKey(const K& key) const { return _map.count(key) != 0; }
    std::size_t size() const { return _map.size(); }
    void clear() { _map.clear(); }

private:
    V _notInHashmapReturnValue;
    std::unordered_map<K, V> _map;
};

}  // namespace Util
}  // namespace Zrb
}  // namespace Wexa

#endif
