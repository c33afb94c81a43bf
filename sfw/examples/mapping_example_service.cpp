// An example mapping service: the service "car" (version 1.0.0) on [::1]
// (port 8083 by default, 0 for any free one) with the read-only resource
// "signals", one element per CAN signal of its table (the speed and the
// parking brake of frame Gateway_71), fed by the vehicle-bus software
// through the IPC link. The program is its own host: it connects to the
// bus's UNIX socket (platform/vbus), forwards the service's IPC sends
// there and raises what the bus sends on the dispatcher the service
// listens to. Frames are decoded on the service's worker, which also
// serves every HTTP request. Runs until SIGINT or SIGTERM.
//
//   sfw_mapping_example --vbus <socket> [--port <port>]

// The database's headers first: they name Wexa::DataLayer from inside
// Wexa::Mapping, where the mapping library's DataLayer would hide it.
#include "mapping_car_database.h"

#include "example_output.h"
#include "mapping_can_table.h"
#include "mapping_car_handlers.h"
#include "mapping_car_service.h"
#include "worker_task.h"

#include "Http/HTTPServerFactory.h"
#include "OEMDispatcher.h"
#include "dispatcher_feed.h"
#include "sfw/mapping/InputTriggerId.h"
#include "sfw/mapping/MappingServiceBootstrap.h"
#include "sfw/util/ApplicationServices.h"
#include "vbus_link.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace sfw_mapping_example;

const char* const kUsage = "usage: sfw_mapping_example --vbus <socket> [--port <port>]\n";

struct Options {
    std::string vbus;
    Poco::UInt16 port = 8083;
};

// False (with the reason on standard error) for arguments that are no
// such options.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--vbus" || argument == "--port") && i + 1 == argc) {
            std::cerr << "mapping example: " << argument << " needs a value\n" << kUsage;
            return false;
        }
        if (argument == "--vbus") {
            options.vbus = argv[++i];
        } else if (argument == "--port") {
            unsigned value = 0;
            const std::string text = argv[++i];
            if (!Poco::NumberParser::tryParseUnsigned(text, value) || value > 65535) {
                std::cerr << "mapping example: the port must be a number from 0 to 65535, not '" << text << "'\n";
                return false;
            }
            options.port = static_cast<Poco::UInt16>(value);
        } else {
            std::cerr << "mapping example: unknown argument '" << argument << "'\n" << kUsage;
            return false;
        }
    }
    if (options.vbus.empty()) {
        std::cerr << "mapping example: the vehicle bus's socket is missing (--vbus)\n" << kUsage;
        return false;
    }
    return true;
}

// The mapping service with its host side (dispatcher, bus link, feed), its
// database and its HTTP server, taken up and down in order.
class Example {
public:
    explicit Example(const Options& options)
        : m_options(options), m_services(car_services(options.port)),
          m_link({options.vbus, std::chrono::milliseconds(0), std::chrono::seconds(2)}, m_feed)
    {}
    ~Example() { stop(); }

    enum class Start { Serving, Failed, Stopped };

    // Stopped when one of `stops` came while it waited for the bus.
    Start start(const sigset_t& stops)
    {
        m_dispatcher->registerCallback(IPC_AcquireMessageBuffer_Callback_ID, &m_link,
                                       reinterpret_cast<const void*>(&sfwhost::Vbus_link::acquire_buffer));
        m_dispatcher->registerCallback(IPC_SendMessage_Callback_ID, &m_link,
                                       reinterpret_cast<const void*>(&sfwhost::Vbus_link::send_message));
        if (!ApplicationServices::registerService(m_dispatcher)) {
            sfw_example::complain("mapping example: the host dispatcher cannot be published");
            return Start::Failed;
        }
        m_published = true;
        m_cache.releaseOwner();
        m_bootstrap.createMappingServiceManager(m_factories, m_factories, {}, {}, m_factories, m_factories, m_factories,
                                                m_input, m_output, {}, {}, m_factories, m_factories);
        m_dispatcher->IPCMessageReceived += Poco::delegate(m_service.get(), &Car_mapping_service::received);
        m_service->notifyStartup();
        m_started = true;
        // The elements are there, not yet valid, before any frame comes.
        // Shared with the task: a worker late beyond the wait finds it still.
        auto written = std::make_shared<std::atomic<bool>>(false);
        const bool ran = sfw_example::run_and_wait(
            m_service->getMessageSync(),
            [this, written] {
                auto manager = m_bootstrap.getMappingServiceManager();
                auto* output = manager.isNull() ? nullptr : manager->getServiceOutputDataHandler(kCarServiceId);
                bool all = output != nullptr;
                for (const Can_row& row : can_rows()) {
                    all =
                        all && output->outputKrm(static_cast<uint32_t>(row.object_id), Wexa::Mapping::InputTriggerId());
                }
                *written = all;
            },
            std::chrono::seconds(10));
        if (!ran || !*written) {
            sfw_example::complain("mapping example: the signals' elements were not written");
            return Start::Failed;
        }
        switch (connect_bus(stops)) {
        case Start::Serving:
            break;
        case Start::Stopped:
            return Start::Stopped;
        case Start::Failed:
            return Start::Failed;
        }
        // The framework's server: requests are framed strictly (ambiguous
        // lengths are refused and close the connection), a body a handler
        // left unread is never taken for the next request, and connections
        // that send nothing never take its threads. Its socket has no
        // SO_REUSEPORT: a second example on the port fails here.
        Wexa::Net::HTTPServerFactory::Parameter parameter;
        parameter.name = "car";
        parameter.initIpAdapter = "::1";
        parameter.port = m_options.port;
        parameter.localhostOnly = true;
        m_server = std::make_unique<Wexa::Net::HTTPServerFactory>(
            parameter, new Car_request_factory(m_service->getMessageSync(), m_cache));
        if (!m_server->startup()) {
            sfw_example::complain("mapping example: cannot listen on [::1]:" + std::to_string(m_options.port) + ": " +
                                  m_server->lastSocketError());
            m_server.reset();
            return Start::Failed;
        }
        const Poco::UInt16 port = m_server->boundPort("::1");
        if (port != m_options.port) {
            // The system chose it; the database is the worker's.
            const bool set = sfw_example::run_and_wait(
                m_service->getMessageSync(), [this, port] { m_services[kCarService]->setPort(port); },
                std::chrono::seconds(10));
            if (!set) {
                sfw_example::complain("mapping example: the service's port was not set");
                return Start::Failed;
            }
        }
        say("listening on [::1]:" + std::to_string(port));
        return Start::Serving;
    }

    // Requests first, then the bus, then the worker.
    void stop()
    {
        if (m_server) {
            // Waits for the connection threads: the process's exit must not
            // run while they use the server.
            m_server->shutdown();
            m_server.reset();
        }
        m_link.stop();
        if (m_started) {
            m_service->notifyShutDown();
            m_dispatcher->IPCMessageReceived -= Poco::delegate(m_service.get(), &Car_mapping_service::received);
            m_started = false;
        }
        m_factories->detach();
        m_bootstrap.resetMappingServiceManager();
        if (m_published) {
            ApplicationServices::unregisterService(m_dispatcher);
            m_published = false;
        }
        m_dispatcher->clearCallbacks();
    }

private:
    // Tries the bus's socket for 10 s (it may come up after the example),
    // answering a stop at once meanwhile.
    Start connect_bus(const sigset_t& stops)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool said = false;
        for (;;) {
            std::string why;
            if (m_link.start(why)) {
                return Start::Serving;
            }
            if (std::chrono::steady_clock::now() >= end) {
                sfw_example::complain("mapping example: no vehicle bus: " + why);
                return Start::Failed;
            }
            if (!said) {
                say("waiting for the vehicle bus at " + m_options.vbus);
                said = true;
            }
            timespec pause{0, 100 * 1000 * 1000};
            if (sigtimedwait(&stops, nullptr, &pause) > 0) {
                return Start::Stopped;
            }
        }
    }

    const Options m_options;
    Wexa::DBData::ServiceMap m_services;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> m_dispatcher{new OEMInterface::OEMDispatcher};
    sfwhost::Dispatcher_feed m_feed;
    sfwhost::Vbus_link m_link;
    Wexa::Mapping::MappingServiceBootstrap m_bootstrap;
    Poco::SharedPtr<Car_mapping_service> m_service{new Car_mapping_service(&m_bootstrap)};
    Wexa::Mapping::MappingServiceJSONDataCache m_cache{m_services, m_service.get()};
    Poco::SharedPtr<Car_factories> m_factories{new Car_factories(m_service)};
    Poco::SharedPtr<Car_output_factory> m_output{new Car_output_factory(m_cache, m_service->getMessageSync())};
    Poco::SharedPtr<Car_input_factory> m_input{new Car_input_factory};
    std::unique_ptr<Wexa::Net::HTTPServerFactory> m_server;
    bool m_published = false;
    bool m_started = false;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any thread starts

    Example example(options);
    const Example::Start started = example.start(signals);
    if (started == Example::Start::Failed) {
        example.stop();
        sfw_example::complain("mapping example: start failed");
        return 1;
    }
    if (started == Example::Start::Stopped) {
        example.stop();
        say("stopped");
        return 0;
    }
    int received = 0;
    sigwait(&signals, &received);
    example.stop();
    say("stopped");
    return 0;
}
