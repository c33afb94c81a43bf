// libsfw_arrayproto's byte stream against the plainest form of the same
// work: one million 16-bit words, floats (most significant byte first) and
// 8-byte strings with their one-byte prefix, each written into a buffer and
// read back, against shift and memcpy loops that produce the same bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sfw/arrayproto/ByteStream.h"
#include "sfw/arrayproto/ZrbString.h"

#include "../common/run.h"

namespace {

using Wexa::Zrb::STREAM_OK;
using Wexa::Zrb::ZrbString;
using Wexa::Zrb::Tools::cByteStream;

// Times writing a full array through cByteStream and reading it back, next to hand-written loops
// over a buffer of the same size, for words, floats and strings. A stream benchmark puts one
// stream object over the buffer to store and a second one over the same bytes to read, so reading
// starts at the front again. Return codes are gathered in one value and looked at once per
// iteration. At the end, run sets each stream benchmark against its loop by name.
constexpr uint32_t count = 1000000;
// No terminating zero follows the eight characters, so the length has to come from sizeof on the
// array itself.
constexpr uint8_t text[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

void stream_words(benchmark::State& state)
{
    std::vector<uint8_t> buffer(count * 2);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        cByteStream out(buffer.data(), static_cast<uint32_t>(buffer.size()));
        uint8_t code = STREAM_OK;
        for (uint32_t i = 0; i < count; ++i) {
            // ORing gathers the codes of a million calls, so a failure bit set early survives to
            // the single check after both loops. The cast wraps the index: 65536 is stored as 0.
            code |= out.storeUnsignedWord(static_cast<uint16_t>(i));
        }
        cByteStream in(buffer.data(), static_cast<uint32_t>(buffer.size()));
        // The words add up to about 32 billion, more than 32 bits hold. Unsigned arithmetic wraps,
        // which does no harm here: the sum is there to keep the reads alive, not to be compared.
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t value = 0;
            code |= in.getUnsignedWord(value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
        if (code != STREAM_OK) {
            // SkipWithError does not leave a range-based state loop by itself, so the break has to
            // follow.
            state.SkipWithError("stream failed");
            break;
        }
    }
    latencies.report(state);
}
BENCHMARK(stream_words)->Unit(benchmark::kMillisecond);

void loop_words(benchmark::State& state)
{
    std::vector<uint8_t> buffer(count * 2);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        uint8_t* p = buffer.data();
        for (uint32_t i = 0; i < count; ++i) {
            // Low byte first: 300 (0x012C) is written as 0x2C, 0x01 and comes back below as 0x2C |
            // 0x100.
            p[2 * i] = static_cast<uint8_t>(i);
            p[2 * i + 1] = static_cast<uint8_t>(i >> 8);
        }
        // A compiler barrier between the passes, so that the reads below are not merged with the
        // stores above.
        benchmark::ClobberMemory();
        uint32_t sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            sum += static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        }
        benchmark::DoNotOptimize(sum);
    }
    latencies.report(state);
}
BENCHMARK(loop_words)->Unit(benchmark::kMillisecond);

void stream_floats(benchmark::State& state)
{
    std::vector<uint8_t> buffer(count * 4);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        cByteStream out(buffer.data(), static_cast<uint32_t>(buffer.size()));
        uint8_t code = STREAM_OK;
        for (uint32_t i = 0; i < count; ++i) {
            // Half steps up to 499,999.5 fit a float's 24-bit significand exactly, so the stored
            // values carry no rounding.
            code |= out.storeFloat(static_cast<float>(i) * 0.5f);
        }
        cByteStream in(buffer.data(), static_cast<uint32_t>(buffer.size()));
        float sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            float value = 0;
            code |= in.getFloat(value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
        if (code != STREAM_OK) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    latencies.report(state);
}
BENCHMARK(stream_floats)->Unit(benchmark::kMillisecond);

void loop_floats(benchmark::State& state)
{
    std::vector<uint8_t> buffer(count * 4);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        uint8_t* p = buffer.data();
        for (uint32_t i = 0; i < count; ++i) {
            const float value = static_cast<float>(i) * 0.5f;
            uint32_t bits;
            // memcpy takes the bits without breaking the aliasing rules. On a little-endian host
            // the swap then puts the most significant byte first: i = 2 gives 1.0f, 0x3F800000,
            // which lies in the buffer as 3F 80 00 00.
            std::memcpy(&bits, &value, 4);
            bits = __builtin_bswap32(bits);
            std::memcpy(p + 4 * i, &bits, 4);
        }
        benchmark::ClobberMemory();
        float sum = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, p + 4 * i, 4);
            bits = __builtin_bswap32(bits);
            float value;
            std::memcpy(&value, &bits, 4);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    latencies.report(state);
}
BENCHMARK(loop_floats)->Unit(benchmark::kMillisecond);

void stream_strings(benchmark::State& state)
{
    std::vector<uint8_t> buffer(count * 9);
    ZrbString value;
    value.setDataAndLength(text, sizeof text);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        cByteStream out(buffer.data(), static_cast<uint32_t>(buffer.size()));
        uint8_t code = STREAM_OK;
        for (uint32_t i = 0; i < count; ++i) {
            code |= out.storeString(value);
        }
        cByteStream in(buffer.data(), static_cast<uint32_t>(buffer.size()));
        uint32_t total = 0;
        // Declared outside the inner loop, so one string object receives all the strings of an
        // iteration.
        ZrbString read;
        for (uint32_t i = 0; i < count; ++i) {
            code |= in.getString(read, 0x7FFF);
            total += read.getDataLength();
        }
        benchmark::DoNotOptimize(total);
        if (code != STREAM_OK) {
            state.SkipWithError("stream failed");
            break;
        }
    }
    latencies.report(state);
}
BENCHMARK(stream_strings)->Unit(benchmark::kMillisecond);

// The reference copies into one reused array too, as a string value would.
void loop_strings(benchmark::State& state)
{
    std::vector<uint8_t> buffer(count * 9);
    std::vector<uint8_t> read(sizeof text);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        uint8_t* p = buffer.data();
        for (uint32_t i = 0; i < count; ++i) {
            // Entry i starts at 9 * i: for i = 1 the prefix is byte 9 and the characters are bytes
            // 10 to 17.
            p[9 * i] = sizeof text;
            std::memcpy(p + 9 * i + 1, text, sizeof text);
        }
        benchmark::ClobberMemory();
        uint32_t total = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // The length is taken from the buffer, as a reader of prefixed strings has to do. The
            // target holds just 8 bytes, so the copy relies on the prefix written above.
            const uint8_t length = p[9 * i];
            std::memcpy(read.data(), p + 9 * i + 1, length);
            total += length;
        }
        benchmark::DoNotOptimize(total);
        // Without this the copied characters would have no user and the memcpy could be dropped.
        benchmark::DoNotOptimize(read.data());
    }
    latencies.report(state);
}
BENCHMARK(loop_strings)->Unit(benchmark::kMillisecond);

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        // These are the names BENCHMARK makes from the functions, so renaming a function means
        // changing its string here too.
        reporter.print_ratio("stream_words", "loop_words");
        reporter.print_ratio("stream_floats", "loop_floats");
        reporter.print_ratio("stream_strings", "loop_strings");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "ZRBN", "libsfw_arrayproto benchmark", &run);
}
