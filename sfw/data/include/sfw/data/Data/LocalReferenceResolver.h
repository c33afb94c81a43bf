#ifndef SFW_DATA_DATA_LOCALREFERENCERESOLVER_H
#define SFW_DATA_DATA_LOCALREFERENCERESOLVER_H

// Finds the elements that references name in a set of resources: a
// placeholder of the type path "/media/albums/" is looked up in the
// resource whose URI is now /media/albums. Each resource is keyed by its
// current URI followed by "/"; a change of a resource's URI moves its key.
// A resource is asked for its element without the resolver's lock, so that
// its look-up may take any lock that comes before; removing a resource waits
// for the look-ups running in it on other threads.

#include "sfw/data/Data/Base/Property.h"
#include "sfw/data/Data/UseMarks.h"
#include "sfw/data/Data/XObjectReference.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Wexa {
namespace Data {

class AbstractResource;

class LocalReferenceResolver : public IReferenceResolver {
public:
    using SourceMap = std::map<std::string, AbstractResource*>;
    using SourceList = std::vector<AbstractResource*>;

    LocalReferenceResolver() = default;
    explicit LocalReferenceResolver(const SourceList& sources) { setSources(sources); }
    ~LocalReferenceResolver() override;

    LocalReferenceResolver(const LocalReferenceResolver&) = delete;
    LocalReferenceResolver& operator=(const LocalReferenceResolver&) = delete;

    // A key already in use keeps its resource.
    void addSource(AbstractResource* resource);
    void removeSource(AbstractResource* resource);
    void setSources(const SourceList& sources);
    // In key order.
    SourceList getSources() const;

    bool resolve(const XObject* reference, XObject*& out) override;
    bool resolveHeld(const XObject* reference, XObject*& out, std::shared_ptr<void>& hold) override;

private:
    static std::string keyOf(const Base::PropertyValueUri& uri) { return uri.toString() + "/"; }
    void onSourceUriChanged(const void* sender, Base::PropertyUri::ValueChangedEventPayload& payload);

    SourceMap m_sources;
    // The resources being asked for an element, by the asking threads.
    UseMarks<AbstractResource> m_inUse;
    // Taken last: never held while a resource's lock is taken or a resource is called.
    mutable std::mutex m_mutex;
};

}  // namespace Data
}  // namespace Wexa

#endif
