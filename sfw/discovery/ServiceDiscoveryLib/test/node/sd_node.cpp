// One discovery node for the multi-node tests: a host dispatcher in the
// locator, the discovery facade started on the given address, and one
// service-discovery interface announced the way the host does. Commands on
// standard input, one per line:
//   interface NAME ADDRESS        another service-discovery interface
//   offer NAME PORT UUID          offer a service of this node
//   find NAME                     search a service
//   remove UUID                   withdraw an offer
// Standard output: "ready", "result <command> 0|1", and for the registry's
// side "discovered NAME ADDRESS PORT ID" and "gone ID" (ids "r1", "r2", ...).
// The node ends when its standard input closes.
//
// The interface is announced before the discovery starts, and `--find NAME`
// is asked before it starts too, so the first find leaves with the start.
//
// Usage: sd_node ADDRESS INTERFACE [--find NAME] [--refuse-all] [--log]

#include "ServiceDiscovery.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"
#include "sfw/util/Logging.h"
#include "sfwhost/driver.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Delegate.h>

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using Wexa::ServiceDiscovery::ServiceDiscovery;
using Wexa::ServiceDiscovery::WexaServiceDescription;

std::mutex outputMutex;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::cout << line << std::endl;
}

struct Registry {
    void onChanged(const void*, ServiceDiscovery::ServiceListEventPayload& payload)
    {
        if (payload.getEventType() == ServiceDiscovery::ServiceListEventPayload::SERVICE_DISCOVERED) {
            const WexaServiceDescription* d = payload.getServiceDescription();
            const std::string id = "r" + std::to_string(++next);
            payload.setLocalUuid(id);
            say("discovered " + d->getName() + " " + d->getIpAddress().toString() + " " + std::to_string(d->getPort())
                + " " + id);
        } else {
            say("gone " + payload.getLocalUuid());
        }
    }
    int next = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: sd_node ADDRESS INTERFACE [--refuse-all] [--log]" << std::endl;
        return 2;
    }
    const std::string address = argv[1];
    const std::string interface = argv[2];
    bool refuseAll = false;
    std::string findFirst;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--find" && i + 1 < argc) {
            findFirst = argv[++i];
        } else if (option == "--refuse-all") {
            refuseAll = true;
        } else if (option == "--log") {
            Logging::Log::GetCompoundLogChannel().addChannel(Poco::AutoPtr<Poco::Channel>(new Poco::ConsoleChannel(std::cerr)));
            Logging::Log::Logger().setLevel(Poco::Message::PRIO_DEBUG);
        }
    }
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher = new OEMInterface::OEMDispatcher;
    ApplicationServices::registerService(dispatcher);
    sfwhost::Driver host(*dispatcher);
    int status = 0;
    {
        ServiceDiscovery discovery;
        Registry registry;
        discovery.ServiceListChanged += Poco::delegate(&registry, &Registry::onChanged);
        if (!refuseAll) {
            discovery.setRemoteOfferCheck([](const WexaServiceDescription&) { return true; });
        }
        host.addServiceDiscoveryInterface(interface, address);
        if (!findFirst.empty()) {
            discovery.findService(WexaServiceDescription(findFirst, {}, {}, Poco::Net::IPAddress("::"), 0,
                Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, ""));
        }
        if (!discovery.startup(Poco::Net::IPAddress(address))) {
            std::cerr << "startup failed" << std::endl;
            return 1;
        }
        say("ready");
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string command;
            in >> command;
            bool result = false;
            if (command == "interface") {
                std::string name, ip;
                in >> name >> ip;
                result = host.addServiceDiscoveryInterface(name, ip);
            } else if (command == "offer") {
                std::string name, uuid;
                unsigned port = 0;
                in >> name >> port >> uuid;
                result = discovery.addService(WexaServiceDescription(name, {"1.0"}, {}, Poco::Net::IPAddress(address),
                    static_cast<uint16_t>(port), Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, uuid));
            } else if (command == "find") {
                std::string name;
                in >> name;
                result = discovery.findService(WexaServiceDescription(name, {}, {}, Poco::Net::IPAddress("::"), 0,
                    Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, ""));
            } else if (command == "remove") {
                std::string uuid;
                in >> uuid;
                result = discovery.removeService(uuid);
            } else {
                continue;
            }
            say("result " + command + " " + (result ? "1" : "0"));
        }
        discovery.shutdown();
        discovery.ServiceListChanged -= Poco::delegate(&registry, &Registry::onChanged);
    }
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    return status;
}
