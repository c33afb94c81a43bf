#pragma once

// What the client library's tests share: the application's queue backed by
// a worker queue of libsfw_util, calls run on that worker, and the python
// peers (registry on [::1]:80, a service) in a network namespace of the
// test's own.

#include "sfw/client/MessageSyncInterface.h"
#include "sfw/util/Message/MessageSync.h"

#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sfw_client_test {

class App_queue : public Wexa::Client::IMessageSyncInterface {
public:
    App_queue() { m_sync.start(); }
    ~App_queue() override { stop(); }
    void stop()
    {
        m_sync.stop();
        nx::testing::eventually([this] { return !m_sync.isRunning(); });
    }
    bool enqueueDataMessage(Wexa::Util::DataMessageBase* message) override
    {
        if (m_sync.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
            return true;
        }
        message->release();
        return false;
    }

    // Runs `call` on the worker and waits for it.
    void run(std::function<void()> call)
    {
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        enqueueDataMessage(new Call(std::move(call), done));
        future.wait_for(nx::testing::default_timeout);
    }

private:
    class Call : public Wexa::Util::DataMessageBase {
    public:
        Call(std::function<void()> call, std::shared_ptr<std::promise<void>> done)
            : m_call(std::move(call)), m_done(std::move(done))
        {
        }
        void processData() override { m_call(); }
        void destroyData() override { m_done->set_value(); }

    private:
        std::function<void()> m_call;
        std::shared_ptr<std::promise<void>> m_done;
    };

    Wexa::Util::MessageSync m_sync;
};

inline std::string peer_script()
{
    return SFW_CLIENT_PEERS;
}

// A python peer in `space`; nullopt (after the skip message) when python3
// with websockets is missing.
inline std::unique_ptr<nx::testing::Child_process> start_peer(const nx::testing::Net_namespace& space,
                                                             const std::string& mode, uint16_t servicePort,
                                                             const std::string& serviceName = "svc")
{
    std::vector<std::string> arguments = space.exec_prefix();
    for (const std::string& argument :
         {std::string("/usr/bin/python3"), peer_script(), mode, std::to_string(servicePort), serviceName}) {
        arguments.push_back(argument);
    }
    auto peer = std::make_unique<nx::testing::Child_process>(arguments);
    if (!peer->wait_for_output("\"ready\"")) {
        ADD_FAILURE() << "peer " << mode << " did not start: " << peer->errors();
        return nullptr;
    }
    return peer;
}

// The JSON lines a peer printed (records only).
inline std::vector<Poco::JSON::Object::Ptr> records(const nx::testing::Child_process& peer)
{
    std::vector<Poco::JSON::Object::Ptr> result;
    std::istringstream lines(peer.output());
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() != '{') {
            continue;
        }
        Poco::JSON::Parser parser;
        result.push_back(parser.parse(line).extract<Poco::JSON::Object::Ptr>());
    }
    return result;
}

// What a case needs that this machine may lack: empty when all is there.
inline std::string missing_peers()
{
    nx::testing::Child_process check({"/usr/bin/python3", "-c", "import websockets"});
    if (!check.started() || !check.wait_for_exit() || !check.exited_with(0)) {
        return "/usr/bin/python3 with the websockets module";
    }
    return {};
}

} // namespace sfw_client_test
