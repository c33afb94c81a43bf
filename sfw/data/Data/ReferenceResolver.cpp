#include "sfw/data/Data/XObjectReference.h"

#include <algorithm>

namespace Wexa {
namespace Data {

bool CombinedReferenceResolver::addReferenceResolver(IReferenceResolver* resolver)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (resolver == nullptr || std::find(m_resolver.begin(), m_resolver.end(), resolver) != m_resolver.end()) {
        return false;
    }
    m_resolver.push_back(resolver);
    return true;
}

bool CombinedReferenceResolver::removeReferenceResolver(IReferenceResolver* resolver)
{
    Poco::Mutex::ScopedLock lock(m_mutex);
    if (resolver == nullptr) {
        return false;
    }
    auto it = std::find(m_resolver.begin(), m_resolver.end(), resolver);
    if (it == m_resolver.end()) {
        return false;
    }
    m_resolver.erase(it);
    return true;
}

bool CombinedReferenceResolver::resolve(const XObject* reference, XObject*& out)
{
    std::shared_ptr<void> hold;
    return resolveHeld(reference, out, hold);
}

bool CombinedReferenceResolver::resolveHeld(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold)
{
    out = nullptr;
    hold = nullptr;
    // Held while a member resolves, so that a resolver being removed is not
    // in use once the removal returns.
    Poco::Mutex::ScopedLock lock(m_mutex);
    for (IReferenceResolver* resolver : m_resolver) {
        if (resolver->resolveHeld(reference, out, hold) && out != nullptr) {
            return true;
        }
        out = nullptr;
        hold = nullptr;
    }
    return false;
}

}  // namespace Data
}  // namespace Wexa
