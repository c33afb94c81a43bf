#include "sfw/data/Data/XObjectReference.h"

#include <algorithm>
#include <optional>

namespace Wexa {
namespace Data {

bool CombinedReferenceResolver::addReferenceResolver(IReferenceResolver* resolver)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (resolver == nullptr || std::find(m_resolver.begin(), m_resolver.end(), resolver) != m_resolver.end()) {
        return false;
    }
    m_resolver.push_back(resolver);
    return true;
}

bool CombinedReferenceResolver::removeReferenceResolver(IReferenceResolver* resolver)
{
    if (resolver == nullptr) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = std::find(m_resolver.begin(), m_resolver.end(), resolver);
    if (it == m_resolver.end()) {
        return false;
    }
    m_resolver.erase(it);
    // No new look-up asks it now; the running ones end before its owner may
    // let it go. A member that removes itself while it is asked goes on.
    m_inUse.waitUntilUnusedElsewhere(lock, resolver);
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
    ResolverContainer members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        members = m_resolver;
    }
    for (IReferenceResolver* resolver : members) {
        // Ends the mark also when the member throws.
        std::optional<UseMarks<IReferenceResolver>::Mark> inUse;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // One removed meanwhile is no longer asked.
            if (std::find(m_resolver.begin(), m_resolver.end(), resolver) == m_resolver.end()) {
                continue;
            }
            inUse.emplace(m_inUse, m_mutex, resolver);
        }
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
