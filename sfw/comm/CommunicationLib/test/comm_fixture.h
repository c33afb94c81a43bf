#pragma once

// The host side of the tests: a dispatcher published in the service locator
// with the stand-in host's synchronous requests in slot 6 (request 2003
// answered by the given answer function), and a clean locator before and
// after each case.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

#include <sfw/util/ApplicationServices.h>

#include "ClientConnectionManager.h"
#include "OEMDispatcher.h"
#include "log_capture_channel.h"
#include "sfwhost/sfwhost.h"

namespace sfw_comm_test {

inline void clearLocator()
{
    ApplicationServices::unregisterService<Wexa::Net::ClientConnectionManager>();
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
}

class Host {
public:
    Host(sfwhost_answer answer, const void* data, uint32_t requestType = GetClientData)
    {
        const sfwhost_sync_entry table[] = {{requestType, answer, data}};
        sync.reset(sfwhost_sync_create(table, 1));
        dispatcher = new OEMInterface::OEMDispatcher;
        EXPECT_EQ(dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, sync.get(),
                                               reinterpret_cast<const void*>(&sfwhost_sync_request)),
                  None);
        EXPECT_TRUE(ApplicationServices::registerService(dispatcher));
    }
    ~Host()
    {
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        dispatcher->clearCallbacks();
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Requests of type 2003 the host was asked.
    std::size_t clientTypeRequests() const
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < sfwhost_sync_call_count(sync.get()); ++i) {
            count += sfwhost_sync_call_type(sync.get(), i) == GetClientData ? 1 : 0;
        }
        return count;
    }

    struct SyncDeleter {
        void operator()(sfwhost_sync* s) const { sfwhost_sync_destroy(s); }
    };
    std::unique_ptr<sfwhost_sync, SyncDeleter> sync;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
};

// True when the peer closed `socket` without sending anything (within 20 s).
inline bool closedByPeer(Poco::Net::StreamSocket& socket)
{
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    char byte = 0;
    try {
        return socket.receiveBytes(&byte, 1) == 0;
    } catch (const Poco::Net::ConnectionResetException&) {
        return true;
    } catch (const Poco::TimeoutException&) {
        return false;
    }
}

class CommTest : public ::testing::Test {
protected:
    CommTest() { clearLocator(); }
    ~CommTest() override { clearLocator(); }

    sfw_util_test::Framework_log_capture log{Poco::Message::PRIO_TRACE};
};

} // namespace sfw_comm_test
