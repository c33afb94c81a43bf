#include "subscription.h"

#include <utility>

#include "registry.h"

namespace oz::com::connector {

Subscription::Subscription(std::shared_ptr<const Registry> registry, Find_handler handler,
                           std::function<void()> on_refused)
    : m_registry(std::move(registry)), m_handler(std::move(handler)), m_on_refused(std::move(on_refused))
{}

Subscription::~Subscription() = default;

bool Subscription::notify(std::vector<nx::com::runtime::Service_handle> instances)
{
    m_thread_check.assert_on_owner_thread();
    m_pending.push_back(std::move(instances));
    return notify_internal();
}

void Subscription::refused()
{
    m_thread_check.assert_on_owner_thread();
    if (m_on_refused) {
        m_on_refused();
    }
}

bool Subscription::notify_internal()
{
    // A handler that offers or withdraws a matching instance is called again,
    // with the newer list, before its own call returns.
    while (!m_pending.empty()) {
        auto instances = std::move(m_pending.front());
        m_pending.pop_front();
        if (!m_handler(std::move(instances))) {
            return false;
        }
    }
    return true;
}

} // namespace oz::com::connector
