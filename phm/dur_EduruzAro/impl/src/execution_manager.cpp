/*
 * Creates whichever execution client the caller left null, so that the proxy's forwarding calls
 * have both, and on destruction releases the recovery client before the notification client, as
 * implicit member destruction would.
 */
#include "execution_manager.h"

namespace ara::exec {

Execution_manager_proxy::Execution_manager_proxy(std::unique_ptr<Process_state_notify_interface> notification,
                                                 std::unique_ptr<Recovery_action_client_interface> recovery)
    : m_notification(std::move(notification)), m_recovery(std::move(recovery))
{
    if (!m_notification) {
        m_notification = std::make_unique<Process_state_notify>();
    }
    if (!m_recovery) {
        m_recovery = std::make_unique<Recovery_action_client>();
    }
}

Execution_manager_proxy::~Execution_manager_proxy()
{
    m_recovery.reset();
    m_notification.reset();
}

} // namespace ara::exec
