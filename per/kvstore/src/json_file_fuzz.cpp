// libFuzzer target over the reader of key-value JSON files. A text that reads
// must write again, and the written text must read back to values that write
// the very same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ara/per/exceptions.h"
#include "configuration_helper/logger.h"
#include "json_parser.h"

namespace {

using ara::per::JsonParser;

ara::per::KvsList read(const std::string& text, bool& refused)
{
    std::istringstream in(text);
    try {
        refused = false;
        return JsonParser::parseKvsJson(in);
    } catch (const ara::per::ExceptionPhysicalStorageError&) {
        refused = true;
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        configuration_helper::initialize_logging("FUZZ", "key-value file fuzz", ara::log::LogLevel::kOff,
                                                 ara::log::LogMode::kConsole);
        return true;
    }();
    static_cast<void>(quiet);

    bool refused = false;
    const auto values = read(std::string(reinterpret_cast<const char*>(data), size), refused);
    if (refused) {
        return 0; // refused input is fine; crashes and leaks are what we look for
    }
    const std::string written = JsonParser::render_kvs_json(values);
    const auto again = read(written, refused);
    if (refused || again.size() != values.size() || JsonParser::render_kvs_json(again) != written) {
        std::abort();
    }
    return 0;
}
