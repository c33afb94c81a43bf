#include "sfw/service/SubscriptionHandling/GroupRuns.h"

namespace Wexa {
namespace Service {

bool GroupRuns::enter(const std::string& key, const Group& group)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto inserted = m_runs.emplace(key, Run());
    if (inserted.second) {
        return true;
    }
    // The newest search knows the members added since the run's own.
    inserted.first->second.again = true;
    inserted.first->second.latest = group;
    return false;
}

bool GroupRuns::again(const std::string& key, Group& group)
{
    // The group a pass leaves behind is let go outside the lock.
    Group done;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto run = m_runs.find(key);
    if (run == m_runs.end()) {
        return false;
    }
    if (!run->second.again) {
        m_runs.erase(run);
        return false;
    }
    run->second.again = false;
    done.swap(group);
    group.swap(run->second.latest);
    return true;
}

void GroupRuns::end(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runs.erase(key);
}

}  // namespace Service
}  // namespace Wexa
