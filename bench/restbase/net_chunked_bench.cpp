// Decoding a 64 KiB chunked body (eight chunks of 8 KiB, the default
// maximum chunk size) with ChunkedBodyDecoder from one input stream into an
// output stream, against a plain copy of the same 64 KiB of data between
// the same kind of streams in the same binary: the least a decoder that
// ends with the data in an output stream can do.

#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "ara/rest/net/chunked_body_decoder.h"
#include "latency.h"
#include "run.h"

namespace {

constexpr std::size_t kChunk = 8192;
constexpr int kChunks = 8;

std::string data() { return std::string(kChunk * kChunks, 'd'); }

std::string chunked_body()
{
    std::string body;
    for (int i = 0; i < kChunks; ++i) {
        body += "2000\r\n" + std::string(kChunk, 'd') + "\r\n";
    }
    return body + "0\r\n\r\n";
}

void BM_Net_chunked_body(benchmark::State& state)
{
    const std::string body = chunked_body();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::istringstream in(body);
        std::ostringstream out;
        ara::rest::net::ChunkedBodyDecoder decoder;
        decoder.Decode(in, out);
        if (!decoder.FinalChunkDecoded() || out.str().size() != kChunk * kChunks) {
            throw std::runtime_error("chunked body not decoded");
        }
    }
    latencies.report(state);
}

void BM_Reference_stream_copy(benchmark::State& state)
{
    const std::string bytes = data();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::istringstream in(bytes);
        std::ostringstream out;
        char block[4096];
        while (in.read(block, sizeof block) || in.gcount() > 0) {
            out.write(block, in.gcount());
        }
        benchmark::DoNotOptimize(out.str().size());
    }
    latencies.report(state);
}

BENCHMARK(BM_Net_chunked_body);
BENCHMARK(BM_Reference_stream_copy);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Net_chunked_body", "BM_Reference_stream_copy");
    });
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "NCBN", "chunked body benchmark", run);
}
