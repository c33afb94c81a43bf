#ifndef SFW_UTIL_SIMPLEREGISTRATION_H
#define SFW_UTIL_SIMPLEREGISTRATION_H

// Counts how often each key was registered; a key is held until it was
// unregistered as often. Not locked: the owner guards it.

#include <cstdint>
#include <map>

namespace Wexa {
namespace Util {

template <class K>
class SimpleRegistration {
public:
    void register_(const K& key) { ++m_registrations[key]; }

    void unregister(const K& key)
    {
        auto it = m_registrations.find(key);
        if (it == m_registrations.end()) {
            return;
        }
        if (it->second <= 1) {
            m_registrations.erase(it);
        } else {
            --it->second;
        }
    }

    bool contains(const K& key) const { return m_registrations.count(key) != 0; }

    uint32_t registrationCount(const K& key) const
    {
        auto it = m_registrations.find(key);
        return it == m_registrations.end() ? 0 : it->second;
    }

    void clear() { m_registrations.clear(); }

private:
    std::map<K, uint32_t> m_registrations;
};

}  // namespace Util
}  // namespace Wexa

#endif
