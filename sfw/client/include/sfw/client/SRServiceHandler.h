#pragma once

// The registry's own service handler: its websocket goes to the registry
// ("/" at [::1]:80) and carries every service handler's registry traffic.

#include "sfw/client/ServiceHandler.h"

namespace Wexa::Client {

class SRServiceHandler : public ServiceHandler {
public:
    using Ptr = Poco::SharedPtr<SRServiceHandler>;

    SRServiceHandler(IClientLibInterface* clientLib, IMessageSyncInterface* messageSync, uint32_t timeoutBeforePing);
    ~SRServiceHandler() override;

    // Connects to the registry (retrying on the reconnect thread).
    void start() override;
    void shutdown() override;

protected:
    std::string getServiceDescription() const override { return "ServiceRegistry"; }
};

} // namespace Wexa::Client
