// An application of its own using the delivered query libraries; it logs
// to the console. "alias": asks for the aliases of one process;
// "capability": builds the capability query client; "ini PATH": reads a
// settings file with the exported INI reader and prints what it read.

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alias_query.h"
#include "ara/log/logging.h"
#include "capability_query.h"
#include "configuration.h"

int main(int argc, char** argv)
{
    ara::log::InitLogging("HOST", "query host", ara::log::LogLevel::kVerbose, ara::log::LogMode::kConsole);
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "ini" && argc == 3) {
        auto settings = std::make_shared<ini_file_reader::Settings>();
        std::unique_ptr<ini_file_reader::IniFileReaderIf> reader = std::make_unique<ini_file_reader::IniFileReader>();
        std::printf("lines %lld\n", static_cast<long long>(reader->ReadIniFile(argv[2], settings)));
        for (const auto& [key, value] : std::map<std::string, std::string>(settings->begin(), settings->end())) {
            std::printf("%s=%s\n", key.c_str(), value.c_str());
        }
        return 0;
    }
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
    std::fprintf(stderr, "usage: %s alias | capability | ini PATH\n", argv[0]);
    return 2;
}
