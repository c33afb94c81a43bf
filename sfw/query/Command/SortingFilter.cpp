#include "sfw/query/Command/SortingFilter.h"

#include "sfw/data/Data/Base/PropertyValue.h"
#include "sfw/util/Sync/ScopedRecursiveRWLock.h"

#include <functional>
#include <optional>
#include <typeinfo>
#include <utility>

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
        if (std::less<const Util::RecursiveRWLock*>()(m_second.get(), m_first.get())) {
            std::swap(m_first, m_second);
        }
        m_firstGuard.emplace(m_first);
        if (m_second.get() != m_first.get()) {
            m_secondGuard.emplace(m_second);
        }
    }

private:
    RecursiveRWLockPtr m_first;
    RecursiveRWLockPtr m_second;
    std::optional<Util::ScopedRecursiveReadLock> m_firstGuard;
    std::optional<Util::ScopedRecursiveReadLock> m_secondGuard;
};

}  // namespace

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
    const PairReadLock locks(*a, *b);
    for (const OrderedField& field : m_criteria.getFields()) {
        const Data::Element& first = field.isOrderDescending() ? *b : *a;
        const Data::Element& second = field.isOrderDescending() ? *a : *b;
        const PropertyBase* firstProperty = first.getProperty(field.getName());
        const PropertyBase* secondProperty = second.getProperty(field.getName());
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

std::string findUnsortableField(const Data::ElementQueryResult& elements, const SortingParameter& criteria)
{
    for (const OrderedField& field : criteria.getFields()) {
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
