// Ends through exit_within(7, <argv[2]> ms) with one exit handler of the kind
// given by argv[1]: "hang" joins a thread that never ends (as a library's
// teardown whose thread is stuck), "prompt" says so and returns.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "exit_bound.h"

namespace {

void hang()
{
    std::thread stuck([] {
        for (;;) {
            ::pause();
        }
    });
    stuck.join();
}

void prompt()
{
    std::fputs("handler ran\n", stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 64;
    }
    std::atexit(std::string(argv[1]) == "hang" ? hang : prompt);
    persistency::exit_within(7, std::chrono::milliseconds(std::atoi(argv[2])));
}
