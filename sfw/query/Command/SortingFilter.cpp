/*
 * Orders elements by a list of fields, each ascending or descending. findUnsortableField is run
 * beforehand to name a field whose values have different types. The filter then copies each
 * element's values into keys under that element's read lock and sorts positions by those keys,
 * going back to the live elements only for types it does not copy. ElementPredicateLessThan
 * compares one pair directly on the live elements, under both read locks.
 */
#include "sfw/query/Command/SortingFilter.h"

#include "sfw/data/Data/Base/PropertyValue.h"
#include "sfw/data/Data/Base/PropertyValueString.h"
#include "sfw/data/Data/Base/PropertyValues.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Wexa {
namespace Command {

namespace {

using Data::Base::PropertyBase;

// The read locks of two elements for one comparison, the lower address
// first, so that two sorts never wait for each other in opposite order.
class PairReadLock {
public:
    PairReadLock(const Data::Element& a, const Data::Element& b) : m_first(a.getPropertyLock()), m_second(b.getPropertyLock())
    {
        // std::less orders any two pointers, while a plain < on pointers to unrelated objects has
        // no guaranteed result.
        if (std::less<const Util::RecursiveRWLock*>()(m_second.get(), m_first.get())) {
            std::swap(m_first, m_second);
        }
        m_firstGuard.emplace(m_first);
        // Two elements with the same lock need it only once, so the second guard stays empty.
        if (m_second.get() != m_first.get()) {
            m_secondGuard.emplace(m_second);
        }
    }

private:
    RecursiveRWLockPtr m_first;
    RecursiveRWLockPtr m_second;
    // Optional, because the guards can be made only after the pointers have been put in order.
    // Declared after the pointers, they are destroyed first and release the locks while the lock
    // objects still exist.
    std::optional<Util::ScopedRecursiveReadLock> m_firstGuard;
    std::optional<Util::ScopedRecursiveReadLock> m_secondGuard;
};

// -1, 0 or 1 for one field of two elements, read live under both read
// locks: an element without the property goes after one with it.
int compareLive(const Data::Element& first, const Data::Element& second, const std::string& name)
{
    const PairReadLock locks(first, second);
    const PropertyBase* firstProperty = first.getProperty(name);
    const PropertyBase* secondProperty = second.getProperty(name);
    // Equal pointers also cover the case that both elements lack the property. After this test at
    // most one of the two can be null.
    if (firstProperty == secondProperty) {
        return 0;
    }
    if (secondProperty == nullptr) {
        return -1;
    }
    if (firstProperty == nullptr) {
        return 1;
    }
    return firstProperty->getPropertyValueBase().compare(secondProperty->getPropertyValueBase());
}

// One field's value of one element, copied where its type orders like the
// plain value it holds.
struct FieldKey {
    // FLAG keeps its value in number and PATH in text. LIVE means nothing was copied and the
    // elements themselves must be compared; MISSING means the element lacks the property.
    enum Kind { MISSING, TEXT, NUMBER, FLAG, ID, PATH, LIVE };
    Kind kind = MISSING;
    std::string text;
    int64_t number = 0;
    Poco::UUID id;
};

// Under the element's read lock.
FieldKey keyOf(const PropertyBase* property)
{
    FieldKey key;
    if (property == nullptr) {
        return key;
    }
    const Data::Base::PropertyValueBase& value = property->getPropertyValueBase();
    // The exact dynamic type is compared, so the casts below are valid. A class derived from one
    // of these types does not match and stays LIVE, which leaves the ordering to its own
    // compare().
    const std::type_info& type = typeid(value);
    key.kind = FieldKey::LIVE;
    if (type == typeid(Data::Base::PropertyValueString)) {
        key.kind = FieldKey::TEXT;
        key.text = static_cast<const Data::Base::PropertyValueString&>(value).getValue();
    } else if (type == typeid(Data::Base::PropertyValueNumberBase<int64_t>)) {
        key.kind = FieldKey::NUMBER;
        key.number = static_cast<const Data::Base::PropertyValueNumberBase<int64_t>&>(value).getValue();
    } else if (type == typeid(Data::Base::PropertyValueBoolean)) {
        key.kind = FieldKey::FLAG;
        // False becomes 0 and true 1, so false comes first in ascending order.
        key.number = static_cast<const Data::Base::PropertyValueBoolean&>(value).getValue() ? 1 : 0;
    } else if (type == typeid(Data::Base::PropertyValueUuid)) {
        key.kind = FieldKey::ID;
        key.id = static_cast<const Data::Base::PropertyValueUuid&>(value).getValue();
    } else if (type == typeid(Data::Base::PropertyValueUri)) {
        // Only the path is compared. Two URIs that differ just in host or query have equal keys
        // and leave the decision to the next field.
        key.kind = FieldKey::PATH;
        key.text = static_cast<const Data::Base::PropertyValueUri&>(value).getValue().getPath();
    }
    return key;
}

// Needs only operator<, so one version serves strings, numbers and UUIDs. For 3 and 5 it gives -1,
// and unlike a subtraction it cannot overflow.
template <typename T>
int threeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareKeys(const FieldKey& a, const FieldKey& b)
{
    // Different kinds have no common order. The exception leaves the sort, and sortElements turns
    // it into a refused request.
    if (a.kind != b.kind) {
        throw std::runtime_error("Invalid property value conversion");
    }
    switch (a.kind) {
    case FieldKey::TEXT:
    case FieldKey::PATH:
        return threeWay(a.text, b.text);
    case FieldKey::NUMBER:
    case FieldKey::FLAG:
        return threeWay(a.number, b.number);
    case FieldKey::ID:
        return threeWay(a.id, b.id);
    default:
        return 0;
    }
}

// keys[i] belongs to the i-th sort field. A null element has no keys at all, so it must be
// recognised before they are indexed.
struct SortEntry {
    Data::Element::Ptr element;
    std::vector<FieldKey> keys;
};

}  // namespace

template <>
Data::ElementQueryResult SortingFilter<Data::ElementQueryResult, ElementPredicateLessThan>::operator()(
    const Data::ElementQueryResult& input) const
{
    const std::vector<OrderedField>& fields = m_criteria.getFields();
    std::vector<SortEntry> entries;
    entries.reserve(input.size());
    for (const Data::Element::Ptr& element : input) {
        SortEntry entry{element, {}};
        if (!element.isNull()) {
            // The lock is held only while this element's values are copied, and all its keys come
            // from the same moment. Comparisons of copied keys later need no lock.
            const RecursiveRWLockPtr lock = element->getPropertyLock();
            Util::ScopedRecursiveReadLock guard(lock);
            for (const OrderedField& field : fields) {
                entry.keys.push_back(keyOf(element->getProperty(field.getName())));
            }
        }
        entries.push_back(std::move(entry));
    }
    // Positions are sorted, so the merge moves numbers, not copies.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Says whether the left entry must come before the right one. Equal entries give false in both
    // directions, as a strict order requires.
    Detail::mergeSort(order, [&fields, &entries](std::size_t left, std::size_t right) {
        const SortEntry& a = entries[left];
        const SortEntry& b = entries[right];
        // Null elements go to the end whatever the sort direction, because they are handled before
        // the two sides are exchanged for descending fields.
        if (a.element.get() == b.element.get() || a.element.isNull()) {
            return false;
        }
        if (b.element.isNull()) {
            return true;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // Descending exchanges the two sides, which also moves missing values. If a has the
            // field and b lacks it, ascending puts a first; descending makes b the first side, the
            // order becomes 1, and b comes before a.
            const bool descending = fields[i].isOrderDescending();
            const SortEntry& first = descending ? b : a;
            const SortEntry& second = descending ? a : b;
            const FieldKey& firstKey = first.keys[i];
            const FieldKey& secondKey = second.keys[i];
            int order = 0;
            // One uncopied value is enough to compare both sides on the live elements. compareLive
            // also handles the case that the other side lacks the property.
            if (firstKey.kind == FieldKey::LIVE || secondKey.kind == FieldKey::LIVE) {
                order = compareLive(*first.element, *second.element, fields[i].getName());
            } else if (firstKey.kind == FieldKey::MISSING || secondKey.kind == FieldKey::MISSING) {
                order = firstKey.kind == secondKey.kind ? 0 : (secondKey.kind == FieldKey::MISSING ? -1 : 1);
            } else {
                order = compareKeys(firstKey, secondKey);
            }
            // The first field that differs decides; later fields only break ties. With equal
            // values in the first field, the second one settles the order.
            if (order != 0) {
                return order < 0;
            }
        }
        return false;
    });
    Data::ElementQueryResult sorted;
    sorted.reserve(entries.size());
    for (const std::size_t position : order) {
        sorted.push_back(entries[position].element);
    }
    return sorted;
}

// Follows the same rules as the filter's comparison: nulls last, absent properties after present
// ones, and sides exchanged for descending fields.
bool ElementPredicateLessThan::operator()(const Data::Element::Ptr& a, const Data::Element::Ptr& b) const
{
    if (a.get() == b.get()) {
        return false;
    }
    if (a.isNull()) {
        return false;
    }
    if (b.isNull()) {
        return true;
    }
    // Held across all fields, so the whole decision rests on one state of the two elements. Both
    // pointers must be known to be non-null before this line.
    const PairReadLock locks(*a, *b);
    for (const OrderedField& field : m_criteria.getFields()) {
        const Data::Element& first = field.isOrderDescending() ? *b : *a;
        const Data::Element& second = field.isOrderDescending() ? *a : *b;
        const PropertyBase* firstProperty = first.getProperty(field.getName());
        const PropertyBase* secondProperty = second.getProperty(field.getName());
        // The same property, or none on either side, cannot decide the order, so the next field is
        // tried.
        if (firstProperty == secondProperty) {
            continue;
        }
        if (secondProperty == nullptr) {
            return true;
        }
        if (firstProperty == nullptr) {
            return false;
        }
        const int order = firstProperty->getPropertyValueBase().compare(secondProperty->getPropertyValueBase());
        if (order < 0) {
            return true;
        }
        if (order > 0) {
            return false;
        }
    }
    return false;
}

// Returns the name of the first field with mixed types, or an empty string when every field can be
// sorted. Null elements and missing properties are skipped, since both have a fixed place in the
// order.
std::string findUnsortableField(const Data::ElementQueryResult& elements, const SortingParameter& criteria)
{
    for (const OrderedField& field : criteria.getFields()) {
        // Starts anew for each field, because different fields may well have different types. The
        // first value found sets the type the others are held against: with a text, a gap and a
        // number, the gap is passed over and the number is checked against the text.
        const std::type_info* seen = nullptr;
        for (const Data::Element::Ptr& element : elements) {
            if (element.isNull()) {
                continue;
            }
            const RecursiveRWLockPtr lock = element->getPropertyLock();
            Util::ScopedRecursiveReadLock guard(lock);
            const PropertyBase* property = element->getProperty(field.getName());
            if (property == nullptr) {
                continue;
            }
            const std::type_info& type = property->getPropertyValueBase().type();
            if (seen == nullptr) {
                // The pointer stays valid after the lock is released, since type_info objects live
                // until the program ends.
                seen = &type;
            } else if (!Data::Base::sameValueType(*seen, type)) {
                return field.getName();
            }
        }
    }
    return {};
}

}  // namespace Command
}  // namespace Wexa
