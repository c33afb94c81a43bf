#pragma once

// The engine without sockets: a host dispatcher published in the locator
// (the hub needs one), and a hub whose announcements are recorded instead
// of sent, with its state machine and packet building reachable.

#include "LogicLayer/SDCommunicationHub.h"
#include "ServiceDiscovery.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"

#include <nx/testing/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sd_test {

struct Published_dispatcher {
    Published_dispatcher() : dispatcher(new OEMInterface::OEMDispatcher)
    {
        ApplicationServices::registerService(dispatcher);
    }
    ~Published_dispatcher() { ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>(); }
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
};

// One record as it was announced.
struct Sent {
    std::chrono::steady_clock::time_point at;
    std::string name;
    Wexa::ServiceDiscovery::SDService::Type::Type_t type;
    uint32_t ttl;
    uint16_t instance;
    uint16_t port;
    size_t batch;  // records announced in the same call
};

class Recording_hub : public Wexa::ServiceDiscovery::SDCommunicationHub {
public:
    using SDCommunicationHub::SDCommunicationHub;
    using SDCommunicationHub::announce;
    using SDCommunicationHub::createSDPacket;
    using SDCommunicationHub::nextSessionID;
    using SDCommunicationHub::releaseBlock;
    using SDCommunicationHub::resetBuffers;
    using SDCommunicationHub::stateMachine;
    using SDCommunicationHub::storeServiceInBuffer;

    void announce(const std::vector<Wexa::ServiceDiscovery::SDService::Ptr>& services) override
    {
        // The real hub's buffers have no lock: two announcing threads at
        // once, or one after `closed` was set, are counted.
        Inside inside(*this);
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& s : services) {
            m_sent.push_back({std::chrono::steady_clock::now(), s->getWexaDescription().getName(), s->getType(),
                s->getTTL(), s->getInstanceId(), s->getWexaDescription().getPort(), services.size()});
        }
        m_changed.notify_all();
    }

    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<Sent> sentFor(const std::string& name) const
    {
        std::vector<Sent> out;
        for (const Sent& s : sent()) {
            if (s.name == name) {
                out.push_back(s);
            }
        }
        return out;
    }
    // Waits (bounded) until `count` announcements of `name` were recorded.
    bool waitFor(const std::string& name, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return nx::testing::eventually([&] { return sentFor(name).size() >= count; }, timeout);
    }

    std::atomic<bool> closed{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> late{0};

private:
    struct Inside {
        explicit Inside(Recording_hub& hub) : hub(hub)
        {
            if (hub.m_inside.fetch_add(1) != 0) {
                ++hub.overlaps;
            }
            if (hub.closed) {
                ++hub.late;
            }
            std::this_thread::yield();  // widens the window another thread may enter
        }
        ~Inside() { --hub.m_inside; }
        Recording_hub& hub;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Sent> m_sent;
    std::atomic<int> m_inside{0};
};

// The registry's side of ServiceListChanged: takes every discovered service
// under the id "id-<n>" unless told to refuse, and records what it was told.
class Registry_stub {
public:
    struct Event {
        Wexa::ServiceDiscovery::ServiceDiscovery::ServiceListEventPayload::EventType type;
        std::string name;
        std::string address;
        uint16_t port;
        std::string uuid;
        std::chrono::steady_clock::time_point at;
    };

    void onChanged(const void*, Wexa::ServiceDiscovery::ServiceDiscovery::ServiceListEventPayload& payload)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Event e{payload.getEventType(), "", "", 0, payload.getLocalUuid(), std::chrono::steady_clock::now()};
        if (payload.getServiceDescription() != nullptr) {
            e.name = payload.getServiceDescription()->getName();
            e.address = payload.getServiceDescription()->getIpAddress().toString();
            e.port = payload.getServiceDescription()->getPort();
            if (!refuse) {
                e.uuid = "id-" + std::to_string(++m_next);
                payload.setLocalUuid(e.uuid);
            }
        }
        m_events.push_back(e);
    }
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t count(Wexa::ServiceDiscovery::ServiceDiscovery::ServiceListEventPayload::EventType type) const
    {
        size_t n = 0;
        for (const Event& e : events()) {
            n += e.type == type ? 1 : 0;
        }
        return n;
    }

    bool refuse = false;

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    int m_next = 0;
};

}  // namespace sd_test
