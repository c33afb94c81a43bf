#ifndef SFW_DATA_DATA_BASE_PROPERTYINDEX_H
#define SFW_DATA_DATA_BASE_PROPERTYINDEX_H

// The index of one property type. Its keys are snapshots of the values,
// taken while the owner's lock is held (at insert, or in the change event
// that the changing thread raises under the owner's write lock), so nothing
// that changes later reorders a map in place. Lock order: the owner's lock,
// then the index's own mutex; lookups take only the mutex and read only the
// snapshots. The index's hooks on a property (its delegates on Destroyed and
// ValueChanged) go on and off outside the mutex; an entry records whether
// they are its own yet, so that an insert and a removal that meet leave
// none behind.

#include "sfw/data/Data/Base/Object.h"
#include "sfw/data/Data/Base/Property.h"
#include "sfw/data/Data/Base/PropertyIndexBase.h"

#include <Poco/Delegate.h>
#include <Poco/Mutex.h>
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Wexa {
namespace Data {
namespace Base {

// Whole-text expression for a literal text: every character, a NUL byte
// too, stands for itself.
std::string literalPattern(const std::string& text);
// Writes one of the index's log lines.
void indexLog(bool warning, const std::string& text);

namespace detail {

// Where an insert stands when the tests' seam runs; no index lock is held at
// either step.
enum class IndexInsertStep {
    filed,   // the entry is in the maps, its hooks not yet on the property
    hooked,  // the hooks are on the property, the entry not yet confirmed
};

// A seam of PropertyIndex::insert for the tests, which hold an insert at a
// step to make a removal meet it there. Not part of the library's
// interface; empty in every program.
void setIndexInsertHook(std::function<void(IndexInsertStep, const PropertyBase*)> hook);
void indexInsertStep(IndexInsertStep step, const PropertyBase* property);

}  // namespace detail

// What an index files per entry: a copy of the value, or for values that
// point at live objects a snapshot of what they point at.
template <typename V>
struct IndexKey {
    using type = V;
};

template <typename V>
struct IndexLookupTraits {
    static constexpr bool typed = true;
};

template <typename E>
struct IndexLookupTraits<PropertyValueArray<E>> {
    static constexpr bool typed = false;
};

template <typename P>
class PropertyIndex : public PropertyIndexBase {
public:
    using property_type = P;
    using property_ptr = P*;
    using key_type = typename IndexKey<typename P::property_value>::type;
    using ValueChangedEventPayload = typename P::ValueChangedEventPayload;

    struct KeyLess {
        bool operator()(const key_type& a, const key_type& b) const { return a < b; }
    };
    // Each entry carries its owner as recorded at insert, so lookups read
    // nothing but the index.
    struct Slot {
        property_ptr property;
        Object* owner;
    };
    using value_map = std::multimap<key_type, Slot, KeyLess>;
    using index_iterator = typename value_map::iterator;

    explicit PropertyIndex(const PropertyKey& key) : PropertyIndexBase(key) {}

    ~PropertyIndex() override
    {
        // Without the mutex: a handler that is running holds its delegate's
        // mutex, which the removal waits for, and it may wait for ours.
        std::vector<property_ptr> held;
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            for (const auto& entry : m_objectMap) {
                if (entry.second.hooked) {
                    held.push_back(entry.second.property);
                }
            }
            m_closed = true;
        }
        for (property_ptr property : held) {
            unregisterPropertyEvents(property);
        }
    }

    bool insert(PropertyBase* property) override
    {
        if (property == nullptr || property->getParent() == nullptr || property->getKey() != m_key) {
            return false;
        }
        property_ptr typed = dynamic_cast<property_ptr>(property);
        if (typed == nullptr) {
            return false;
        }
        return insert(typed);
    }

    bool insert(const property_ptr& property)
    {
        if (property == nullptr || property->getKey() != m_key) {
            return false;
        }
        // The owner's read lock keeps the value and the parent still while the
        // snapshot is taken and filed; a change waits and then moves the
        // entry through its event.
        RecursiveRWLockPtr ownerLock = property->getLock();
        if (ownerLock.isNull()) {
            return false;
        }
        Util::ScopedRecursiveReadLock owner(ownerLock);
        Object* parent = property->getParent();
        if (parent == nullptr) {
            return false;
        }
        const key_type snapshot(property->getPropertyValue());
        uint64_t generation = 0;
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_closed || m_objectMap.count(parent) != 0 || m_propertyMap.count(property) != 0) {
                return false;
            }
            generation = ++m_generations;
            const index_iterator it = m_index.emplace(snapshot, Slot{property, parent});
            m_objectMap.emplace(parent, Entry{property, it, generation, false});
            m_propertyMap.emplace(property, parent);
        }
        // The hooks go on and off without the mutex: a delegate holds its own
        // mutex while its handler runs, the handler waits for ours, and taking
        // a delegate off waits for its call. So the entry owns its hooks only
        // once this insert, with the hooks on, finds the entry still its own;
        // a removal that came between left the hooks to this insert, which
        // takes them off again.
        detail::indexInsertStep(detail::IndexInsertStep::filed, property);
        registerPropertyEvents(property);
        detail::indexInsertStep(detail::IndexInsertStep::hooked, property);
        bool owned = false;
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            auto it = m_objectMap.find(parent);
            if (it != m_objectMap.end() && it->second.generation == generation) {
                it->second.hooked = true;
                owned = true;
            }
        }
        if (!owned) {
            unregisterPropertyEvents(property);
        }
        return true;
    }

    bool remove(Object* object) override
    {
        property_ptr property = nullptr;
        bool hooked = false;
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            auto it = m_objectMap.find(object);
            if (it == m_objectMap.end()) {
                return false;
            }
            property = it->second.property;
            hooked = it->second.hooked;
            m_index.erase(it->second.position);
            m_propertyMap.erase(property);
            m_objectMap.erase(it);
        }
        // An entry whose insert has not yet confirmed its hooks leaves them
        // to that insert.
        if (hooked) {
            unregisterPropertyEvents(property);
        }
        return true;
    }

    std::vector<Object*> get() const override
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        std::vector<Object*> out;
        out.reserve(m_index.size());
        for (const auto& entry : m_index) {
            out.push_back(entry.second.owner);
        }
        return out;
    }

    PropertyBase* find(Object* object) const override
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        auto it = m_objectMap.find(object);
        return it == m_objectMap.end() ? nullptr : it->second.property;
    }

    std::vector<Object*> find(const std::string& text) const override
    {
        if constexpr (IndexLookupTraits<key_type>::typed) {
            return findTyped(text);
        }
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_index.empty()) {
                return {};
            }
        }
        return find(Poco::RegularExpression(literalPattern(text), 0, true));
    }

    std::vector<Object*> find(const Poco::RegularExpression& pattern) const override { return findMatching(pattern); }
    std::vector<Object*> find(const Util::WildcardPattern& pattern) const override { return findMatching(pattern); }

    std::vector<Object*> find(const key_type& value) const
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        std::vector<Object*> out;
        auto range = m_index.equal_range(value);
        for (auto it = range.first; it != range.second; ++it) {
            out.push_back(it->second.owner);
        }
        return out;
    }

    size_t size() const
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        return m_index.size();
    }

private:
    struct Entry {
        property_ptr property;
        index_iterator position;
        uint64_t generation;  // which insert filed it
        bool hooked;          // the hooks on the property are this entry's
    };

    template <typename Pattern>
    std::vector<Object*> findMatching(const Pattern& pattern) const
    {
        Poco::Mutex::ScopedLock lock(m_mutex);
        std::vector<Object*> out;
        for (const auto& entry : m_index) {
            if (entry.first.matches(pattern)) {
                out.push_back(entry.second.owner);
            }
        }
        return out;
    }

    std::vector<Object*> findTyped(const std::string& text) const
    {
        std::optional<key_type> prototype;
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            if (m_index.empty()) {
                return {};
            }
            prototype.emplace(m_index.begin()->first);
        }
        // The smallest value lends its format and bounds to the parse.
        key_type value(*prototype);
        if (!value.setValueFromString(text)) {
            return {};
        }
        return find(value);
    }

    void registerPropertyEvents(property_ptr property)
    {
        property->Destroyed += Poco::delegate(this, &PropertyIndex::onPropertyRemoved);
        property->ValueChanged += Poco::delegate(this, &PropertyIndex::onPropertyDataChanged);
    }

    void unregisterPropertyEvents(property_ptr property)
    {
        property->Destroyed -= Poco::delegate(this, &PropertyIndex::onPropertyRemoved);
        property->ValueChanged -= Poco::delegate(this, &PropertyIndex::onPropertyDataChanged);
    }

    void onPropertyRemoved(const void*, PropertyEventPayload& payload)
    {
        PropertyBase* source = payload.getSourceProperty();
        Object* parent = nullptr;
        std::string identifier;
        {
            Poco::Mutex::ScopedLock lock(m_mutex);
            auto it = m_propertyMap.find(source);
            if (it != m_propertyMap.end()) {
                parent = it->second;
            }
        }
        if (parent == nullptr) {
            indexLog(true, "ProperyIndex: Received event from unknown property " + m_key);
            return;
        }
        // The parent recorded at insert: a property detached from its owner
        // before it ends still leaves the index.
        identifier = parent->getType().identifier();
        if (remove(parent)) {
            indexLog(false, "ProperyIndex: property " + m_key + " from " + identifier + " has been removed");
        } else {
            indexLog(true, "ProperyIndex: Received event from unknown property " + m_key + " from " + identifier);
        }
    }

    // On the changing thread, under the owner's write lock: the new value is
    // read there and filed as the entry's new snapshot.
    void onPropertyDataChanged(const void*, ValueChangedEventPayload& payload)
    {
        property_ptr source = payload.concreteSource;
        const key_type snapshot(source->getPropertyValue());
        Poco::Mutex::ScopedLock lock(m_mutex);
        auto owner = m_propertyMap.find(source);
        if (owner == m_propertyMap.end()) {
            return;
        }
        auto it = m_objectMap.find(owner->second);
        if (it == m_objectMap.end() || it->second.property != source) {
            return;
        }
        m_index.erase(it->second.position);
        it->second.position = m_index.emplace(snapshot, Slot{source, owner->second});
    }

    mutable Poco::Mutex m_mutex;
    value_map m_index;
    std::map<Object*, Entry> m_objectMap;
    std::map<const PropertyBase*, Object*> m_propertyMap;
    uint64_t m_generations = 0;
    bool m_closed = false;
};

template <typename T>
PropertyIndexBasePtr Property<T>::createIndex() const
{
    return new PropertyIndex<Property<T>>(getKey());
}

}  // namespace Base
}  // namespace Data
}  // namespace Wexa

#endif
