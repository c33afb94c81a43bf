#ifndef SFW_SERVICE_SUBSCRIPTIONHANDLING_GROUPRUNS_H
#define SFW_SERVICE_SUBSCRIPTIONHANDLING_GROUPRUNS_H

// One run at a time over the members of a subscription group (by
// SubscriptionObject::groupKey) for the changes reported on several threads.
// A change of the group that comes while a run goes on does not wait: it
// leaves the group as it found it, and the run goes over that group once
// more, loading afresh. So the last notification a client gets is loaded
// after the last change, and no thread waits for another's data source
// (which may itself wait for a thread that reports a change).

#include "sfw/service/SubscriptionHandling/GroupedSubscriptionList.h"

#include <map>
#include <mutex>
#include <string>

namespace Wexa {
namespace Service {

class GroupRuns {
public:
    using Group = GroupedSubscriptionList::SubscriptionList;

    GroupRuns() = default;
    GroupRuns(const GroupRuns&) = delete;
    GroupRuns& operator=(const GroupRuns&) = delete;

    // True: the caller runs over `group` now. False: a run of `key` goes on
    // and takes `group` over.
    bool enter(const std::string& key, const Group& group);
    // After a pass: true, with `group` set, when a change came meanwhile;
    // false ends the run.
    bool again(const std::string& key, Group& group);
    // Ends a run that stopped early.
    void end(const std::string& key);

private:
    struct Run {
        bool again = false;
        Group latest;
    };
    std::mutex m_mutex;
    std::map<std::string, Run> m_runs;
};

}  // namespace Service
}  // namespace Wexa

#endif
