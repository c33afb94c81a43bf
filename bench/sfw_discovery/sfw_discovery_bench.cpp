// libsfw_discovery's codec against the plainest form of the same work:
// - reading one offer datagram (header, service entry, IPv6 endpoint and
//   configuration options, the configuration split into pairs) against a
//   memcpy parser that pulls the same fields out of the same bytes;
// - building and writing that offer against a memcpy writer.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"

#include "../common/run.h"

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionType;

const ConfigurationPairs pairs{{"otherserv", "media"}, {"version", "1.0"}, {"txtvers", "1"}, {"l6proto", "wexa"}};

std::string codec_offer()
{
    SOME_IP_SD_Header message(0);
    SOME_IP_SD_Entry::Ptr entry =
        new SOME_IP_SD_Entry_Service(SOME_IP_SD_Entry::CommonFields(EntryType::OFFER_SERVICE, 0xFFFE, 1, 1, 3), 0);
    entry->setFstOptionRun(OptionRun(0, 1));
    entry->setSndOptionRun(OptionRun(1, 1));
    message.addEntry(entry);
    message.addOption(
        new SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 8080, OptionL4Protocol::TCP));
    message.addOption(new SOME_IP_SD_Option_Configuration(pairs));
    message.setSessionID(1);
    std::ostringstream out;
    out << message;
    return out.str();
}

struct Plain_offer {
    uint16_t service = 0;
    uint16_t instance = 0;
    uint8_t major = 0;
    uint32_t ttl = 0;
    uint8_t address[16] = {};
    uint16_t port = 0;
    std::multimap<std::string, std::string> config;
};

uint16_t be16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return ntohs(v); }
uint32_t be32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return ntohl(v); }

// The reference: fixed offsets of the one layout the framework sends, the
// bounds checked, no objects.
bool plain_parse(const std::string& datagram, Plain_offer& out)
{
    const auto* p = reinterpret_cast<const uint8_t*>(datagram.data());
    const size_t size = datagram.size();
    if (size < 28 || be32(p + 4) + 8 != size) {
        return false;
    }
    const uint32_t entries = be32(p + 20);
    if (entries != 16 || size < 28 + entries + 4) {
        return false;
    }
    const uint8_t* e = p + 24;
    out.service = be16(e + 4);
    out.instance = be16(e + 6);
    out.major = e[8];
    out.ttl = (uint32_t(e[9]) << 16) | (uint32_t(e[10]) << 8) | e[11];
    const uint8_t* o = p + 24 + entries + 4;
    const uint8_t* end = p + size;
    if (o + 24 > end || be16(o) != 21) {
        return false;
    }
    std::memcpy(out.address, o + 4, 16);
    out.port = be16(o + 22);
    o += 24;
    if (o + 4 > end) {
        return false;
    }
    const uint16_t length = be16(o);
    const uint8_t* s = o + 4;
    const uint8_t* send = o + 3 + length;
    if (send > end) {
        return false;
    }
    out.config.clear();
    while (s < send && *s != 0) {
        const uint8_t n = *s;
        const std::string item(reinterpret_cast<const char*>(s + 1), n);
        const size_t eq = item.find('=');
        out.config.emplace(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        s += n + 1;
    }
    return true;
}

void codec_read(benchmark::State& state)
{
    const std::string datagram = codec_offer();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::istringstream in(datagram);
        SOME_IP_SD_Header message(datagram.size());
        in >> message;
        const auto data = message.getEntryData(0);
        const auto conf = data.options.at(1).cast<SOME_IP_SD_Option_Configuration>();
        ConfigurationPairs read = conf->getConfigurationPairs();
        benchmark::DoNotOptimize(read);
        if (!message.getSomeIP_SD().isValid()) {
            state.SkipWithError("offer refused");
            break;
        }
    }
    latencies.report(state);
}
BENCHMARK(codec_read);

void memcpy_read(benchmark::State& state)
{
    const std::string datagram = codec_offer();
    Plain_offer offer;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!plain_parse(datagram, offer)) {
            state.SkipWithError("offer refused");
            break;
        }
        benchmark::DoNotOptimize(offer);
    }
    latencies.report(state);
}
BENCHMARK(memcpy_read);

void codec_write(benchmark::State& state)
{
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string datagram = codec_offer();
        benchmark::DoNotOptimize(datagram);
    }
    latencies.report(state);
}
BENCHMARK(codec_write);

void memcpy_write(benchmark::State& state)
{
    const std::string reference = codec_offer();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::string items;
        for (const auto& pair : pairs) {
            const std::string item = pair.first + "=" + pair.second;
            items.push_back(static_cast<char>(item.size()));
            items += item;
        }
        std::string datagram(reference.size(), '\0');
        auto* p = reinterpret_cast<uint8_t*>(datagram.data());
        const uint16_t service = htons(0xFFFF), method = htons(0x8100);
        const uint32_t length = htonl(uint32_t(reference.size() - 8));
        std::memcpy(p, &service, 2);
        std::memcpy(p + 2, &method, 2);
        std::memcpy(p + 4, &length, 4);
        std::memcpy(p + 8, reference.data() + 8, 16 + 16 + 4 + 4);  // header tail, flags, entry
        std::memcpy(p + 48, reference.data() + 48, 24);              // IPv6 option
        const uint16_t confLength = htons(uint16_t(items.size() + 2));
        std::memcpy(p + 72, &confLength, 2);
        p[74] = 1;
        std::memcpy(p + 76, items.data(), items.size());
        benchmark::DoNotOptimize(datagram);
    }
    latencies.report(state);
}
BENCHMARK(memcpy_write);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("codec_read", "memcpy_read");
        reporter.print_ratio("codec_write", "memcpy_write");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "SDBN", "libsfw_discovery benchmark", &run);
}
