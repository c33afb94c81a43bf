#ifndef SFW_ARRAYPROTO_ASGARRAYPENDINGREQUESTS_H
#define SFW_ARRAYPROTO_ASGARRAYPENDINGREQUESTS_H

// The display side's requests sent and not yet answered, by transaction id,
// each with its pending request type, the positions still to fetch and its
// retry timer. A removed entry's timer is stopped; when the removal runs
// inside that timer's own expiry the timer is kept until a later call of the
// store, since a timer cannot be destroyed on its own thread.

#include "sfw/arrayproto/ASGArrayListData.h"
#include "sfw/arrayproto/TimerObj.h"
#include "sfw/arrayproto/ZRBArrayMessages.h"

#include <map>
#include <vector>

namespace Wexa {
namespace Zrb {

class ASGArrayPendingRequests {
public:
    using Ptr = Poco::SharedPtr<ASGArrayPendingRequests>;

    struct PendingRequestEntry {
        using Ptr = Poco::SharedPtr<PendingRequestEntry>;
        IZRBGetArray::Ptr _request;
        ASGArrayListData::Ptr _pendingElements;
        int _pendingRequestType = -1;
        ITimer::Ptr _timer;
    };

    // Visits the entries in ascending id order; true ends the walk.
    class PendigRequestEnumerator {
    public:
        using Ptr = Poco::SharedPtr<PendigRequestEnumerator>;
        virtual ~PendigRequestEnumerator() = default;
        virtual bool enumerate(const IZRBGetArray::Ptr& request, int pendingRequestType, const ITimer::Ptr& timer) = 0;
    };

    ~ASGArrayPendingRequests();

    // Keyed by the request's transaction id; an entry under it keeps its
    // timer and takes the new request, type and elements.
    void insertPendingRequest(const IZRBGetArray::Ptr& request, int pendingRequestType,
                              const ASGArrayListData::Ptr& pendingElements);
    void setPendigRequestTimer(int id, const ITimer::Ptr& timer);
    int getPendingRequestType(int id) const;
    ASGArrayListData::Ptr getPendingRequestElements(int id) const;
    IZRBGetArray::Ptr getPendingRequest(int id) const;
    ITimer::Ptr getPendingRequestTimer(int id) const;
    bool enumerate(const PendigRequestEnumerator::Ptr& enumerator) const;
    void deletePendingRequest(int id);
    void clearAll();
    bool existsPendingRequest(int id) const { return _pendigRequests.count(id) != 0; }
    int size() const { return static_cast<int>(_pendigRequests.size()); }

private:
    void retire(const ITimer::Ptr& timer);
    void releaseRetired();

    std::map<int, PendingRequestEntry::Ptr> _pendigRequests;
    std::vector<ITimer::Ptr> m_retired;
};

}  // namespace Zrb
}  // namespace Wexa

#endif
