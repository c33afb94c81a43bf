// The manifest's tables made by the first uses of several threads of a
// fresh process: the direct setters of the settings and the transport
// protocol texts of the reader and the writer.

#include "oz/com/bridge/someip/manifest/manifest.h"
#include "oz/com/bridge/someip/manifest/reader.h"
#include "oz/com/bridge/someip/manifest/writer.h"

#include "manifest_test_support.h"
#include "nx/testing/fresh_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace mf = oz::com::bridge::someip::manifest;
using nlohmann::json;

namespace {

// What thread `t` makes of the document: read, settings applied (a direct
// one and a JSON one), written back.
std::string read_update_write(const json& document, int t)
{
    mf::Manifest manifest = mf::from_json(document);
    std::string errors;
    manifest.update({mf::Config_setting("/sd_unicast_ip_address", "10.0.0." + std::to_string(t + 1), true),
                     mf::Config_setting("/sd_unicast_port", std::to_string(30500 + t), true)},
                    [&errors](const std::string& text) { errors += text; });
    json written;
    mf::to_json(written, manifest);
    return errors + written.dump();
}

TEST(Manifest_threads, first_uses_of_several_threads_give_what_one_thread_gives)
{
    const json document = manifest_test::load_json("full_manifest.json");
    const std::string problem = nx::testing::run_in_fresh_process([&]() -> std::string {
        constexpr int threads = 4;
        std::latch start(threads);
        std::vector<std::string> results(threads);
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    start.arrive_and_wait();
                    results[static_cast<std::size_t>(t)] = read_update_write(document, t);
                });
            }
        }
        for (int t = 0; t < threads; ++t) {
            const std::string& result = results[static_cast<std::size_t>(t)];
            const std::string address = "\"sd_unicast_ip_address\":\"10.0.0." + std::to_string(t + 1) + "\"";
            if (result != read_update_write(document, t) || result.find(address) == std::string::npos) {
                return "thread " + std::to_string(t) + " made " + result;
            }
        }
        return "";
    });
    EXPECT_EQ(problem, "");
}

} // namespace
