#pragma once

// The host side of the registry's tests: the stand-in host's functions
// (external address 3006, events, log) registered with a dispatcher, and a
// locator that the case leaves as it found it.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "OEMDispatcher.h"
#include "sfwhost/sfwhost.h"

namespace sfw_registry_test {

class Stand_in_host {
public:
    // `external_ip` is what the host answers to request 3006.
    explicit Stand_in_host(std::string external_ip) : m_external_ip(std::move(external_ip))
    {
        const sfwhost_sync_entry table[] = {
            {SystemRequest_GetExternalIP, sfwhost_answer_external_ip, m_external_ip.c_str()}};
        m_sync = sfwhost_sync_create(table, 1);
        m_events = sfwhost_events_create();
    }
    ~Stand_in_host()
    {
        sfwhost_events_destroy(m_events);
        sfwhost_sync_destroy(m_sync);
    }
    Stand_in_host(const Stand_in_host&) = delete;
    Stand_in_host& operator=(const Stand_in_host&) = delete;

    // Registers the host's functions through `registerFunction(context, id,
    // function)`, the way the host does.
    template <class Register>
    void registerWith(Register registerFunction)
    {
        EXPECT_EQ(registerFunction(m_sync, REQUEST_SyncRequest_Callback_ID,
                                   reinterpret_cast<const void*>(&sfwhost_sync_request)),
                  None);
        EXPECT_EQ(registerFunction(m_events, EVENT_SendEvent_Callback_ID,
                                   reinterpret_cast<const void*>(&sfwhost_events_send)),
                  None);
    }
    void unregisterFrom(OEMInterface::OEMDispatcher& dispatcher)
    {
        dispatcher.unregisterCallback(REQUEST_SyncRequest_Callback_ID, m_sync,
                                      reinterpret_cast<const void*>(&sfwhost_sync_request));
        dispatcher.unregisterCallback(EVENT_SendEvent_Callback_ID, m_events,
                                      reinterpret_cast<const void*>(&sfwhost_events_send));
    }

    // "3006 1000 1001:1" and so on: the requests and events in order.
    std::string requests() const
    {
        std::string seen;
        for (std::size_t i = 0; i < sfwhost_sync_call_count(m_sync); ++i) {
            seen += (seen.empty() ? "" : " ") + std::to_string(sfwhost_sync_call_type(m_sync, i));
        }
        return seen;
    }
    std::string events() const
    {
        std::string seen;
        for (std::size_t i = 0; i < sfwhost_events_count(m_events); ++i) {
            sfwhost_event_record record{};
            sfwhost_events_get(m_events, i, &record);
            seen += (seen.empty() ? "" : " ") + std::to_string(static_cast<uint32_t>(record.evt));
            if (record.evt == ServiceRunningState) {
                seen += ":" + std::to_string(record.state);
            }
        }
        return seen;
    }

private:
    std::string m_external_ip;
    sfwhost_sync* m_sync = nullptr;
    sfwhost_events* m_events = nullptr;
};

} // namespace sfw_registry_test
