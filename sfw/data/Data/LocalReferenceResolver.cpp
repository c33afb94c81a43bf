#include "sfw/data/Data/LocalReferenceResolver.h"

#include "DataLog.h"
#include "sfw/data/Data/AbstractResource.h"

#include <Poco/Delegate.h>

#include <optional>

namespace Wexa {
namespace Data {

using namespace Base;

namespace {

PropertyUri& uriOf(AbstractResource* resource)
{
    return const_cast<PropertyUri&>(resource->getUri());
}

}  // namespace

LocalReferenceResolver::~LocalReferenceResolver()
{
    for (AbstractResource* resource : getSources()) {
        removeSource(resource);
    }
}

void LocalReferenceResolver::addSource(AbstractResource* resource)
{
    if (resource == nullptr) {
        return;
    }
    // Read before the mutex: the resource's lock comes first.
    const std::string key = keyOf(resource->getUri().getPropertyValue());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_sources) {
            if (entry.second == resource) {
                return;
            }
        }
        if (!m_sources.emplace(key, resource).second) {
            return;
        }
    }
    uriOf(resource).ValueChanged += Poco::delegate(this, &LocalReferenceResolver::onSourceUriChanged);
}

void LocalReferenceResolver::removeSource(AbstractResource* resource)
{
    if (resource == nullptr) {
        return;
    }
    bool found = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
            if (it->second == resource) {
                m_sources.erase(it);
                found = true;
                break;
            }
        }
        // No new look-up finds it now; the running ones end before it goes.
        // A look-up on this thread that removes its own resource goes on.
        m_inUse.waitUntilUnusedElsewhere(lock, resource);
    }
    // Without the mutex: a running change of the URI waits for it.
    if (found) {
        uriOf(resource).ValueChanged -= Poco::delegate(this, &LocalReferenceResolver::onSourceUriChanged);
    }
}

void LocalReferenceResolver::setSources(const SourceList& sources)
{
    for (AbstractResource* resource : sources) {
        addSource(resource);
    }
}

LocalReferenceResolver::SourceList LocalReferenceResolver::getSources() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SourceList out;
    out.reserve(m_sources.size());
    for (const auto& entry : m_sources) {
        out.push_back(entry.second);
    }
    return out;
}

// On the changing thread, under the resource's write lock.
void LocalReferenceResolver::onSourceUriChanged(const void*, PropertyUri::ValueChangedEventPayload& payload)
{
    Object* owner = payload.getSourceProperty()->getParent();
    const std::string key = keyOf(payload.getSourceProperty()->getPropertyValue());
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
        if (it->second != owner) {
            continue;
        }
        if (it->first == key) {
            return;
        }
        AbstractResource* resource = it->second;
        if (m_sources.count(key) != 0) {
            SFW_DATA_LOG(Poco::Message::PRIO_WARNING, "LocalReferenceResolver: URI " + key + " of resource " +
                                                          resource->getType().identifier() +
                                                          " is already a source; keeping its old URI " + it->first);
            return;
        }
        m_sources.erase(it);
        m_sources.emplace(key, resource);
        return;
    }
}

bool LocalReferenceResolver::resolve(const XObject* reference, XObject*& out)
{
    std::shared_ptr<void> hold;
    return resolveHeld(reference, out, hold);
}

bool LocalReferenceResolver::resolveHeld(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold)
{
    out = nullptr;
    hold = nullptr;
    if (reference == nullptr) {
        return false;
    }
    const Poco::UUID id = reference->getIdentification();
    const std::string key = reference->getType().path();
    std::optional<UseMarks<AbstractResource>::Mark> inUse;
    AbstractResource* resource = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_sources.find(key);
        if (it == m_sources.end()) {
            return false;
        }
        resource = it->second;
        // Marked in use, so that the resource cannot leave meanwhile.
        inUse.emplace(m_inUse, m_mutex, resource);
    }
    // Without the mutex: the resource's own locks come first.
    Element::Ptr element;
    if (!resource->getElement(id, element).isSuccess() || element.isNull()) {
        return false;
    }
    out = element.get();
    hold = std::make_shared<Element::Ptr>(element);
    return true;
}

}  // namespace Data
}  // namespace Wexa
