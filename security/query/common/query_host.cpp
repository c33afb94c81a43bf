// An application of its own using the delivered query libraries; it logs
// to the console. "alias": asks for the aliases of one process;
// "capability": builds the capability query client.

#include <cstdio>
#include <string>
#include <vector>

#include "alias_query.h"
#include "ara/log/logging.h"
#include "capability_query.h"

int main(int argc, char** argv)
{
    ara::log::InitLogging("HOST", "query host", ara::log::LogLevel::kVerbose, ara::log::LogMode::kConsole);
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode == "alias") {
        alias_manager::AliasQueryClient client;
        std::vector<std::string> aliases;
        std::printf("result %d\n", static_cast<int>(client.AliasQuery(1000, 42, 1000, aliases)));
        return 0;
    }
    if (mode == "capability") {
        capability_query_if::CapabilityQuery client;
        return 0;
    }
    std::fprintf(stderr, "usage: %s alias | capability\n", argv[0]);
    return 2;
}
