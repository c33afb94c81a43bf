// Test-only program: an application in daemon mode that offers the echo
// test interface (instance "share") and then asks the daemon for more than
// one process may hold: finds until one is refused, then registrations until
// one is refused. It reports what its calls told it and goes on serving what
// it has until its standard input closes. Not installed.
//
//   svcbrokerd_share_peer <daemon socket path>
//
// Prints "offered", "find refused: <error>" (or "find answered"), "offer
// refused after <n>: <error>" (or "offers not refused"), then "serving".

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/echo_service.h"
#include "ara/log/logging.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/runtime/component_singleton.h"

namespace {

// More than the daemon keeps for one process.
constexpr int asked = 1100;

void say(const std::string& line) { std::cout << line << std::endl; }

int serve(const char* daemon_socket)
{
    oz::com::runtime::Component_singleton runtime(daemon_socket, false);
    nx::com::tests::Echo_service served("share");
    served.offer();
    say("offered");

    // Continuing finds for instances nobody offers, each kept at the daemon
    // until the process holds its share; the one-shot find after them is
    // past it.
    const auto finder = oz::com::runtime::Component_singleton::get_service_finder();
    std::vector<std::shared_ptr<nx::com::runtime::Service_finder::Subscription_handle>> finds;
    for (int i = 0; i < asked; ++i) {
        finds.push_back(finder->start_find_service([](std::vector<nx::com::runtime::Service_handle>) { return true; },
                                                   "ghost", std::to_string(i)));
    }
    // A one-shot find waits 100 ms; on a busy machine the daemon may still
    // be working through the finds before it. An application asks again.
    std::string found = "find answered";
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            if (!finder->find_service("ghost", "last").empty()) {
                found = "find answered with an instance";
                break;
            }
        } catch (const std::exception& refused) {
            found = std::string("find refused: ") + refused.what();
            break;
        }
    }
    say(found);

    std::vector<std::unique_ptr<nx::com::tests::Echo_service>> offers;
    std::string outcome = "offers not refused";
    for (int i = 0; i < asked; ++i) {
        try {
            offers.push_back(std::make_unique<nx::com::tests::Echo_service>("r" + std::to_string(i)));
        } catch (const std::exception& refused) {
            outcome = "offer refused after " + std::to_string(i) + ": " + refused.what();
            break;
        }
    }
    say(outcome);
    say("serving");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <daemon socket path>\n", argv[0]);
        return 2;
    }
    ara::log::InitLogging("SHRP", "share test peer", ara::log::LogLevel::kWarn, ara::log::LogMode::kConsole);
    try {
        return serve(argv[1]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "share peer: %s\n", failure.what());
        return 1;
    }
}
