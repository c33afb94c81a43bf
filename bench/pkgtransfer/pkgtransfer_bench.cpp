// pkgmand's transfer chain (a session's TransferStart, TransferData in
// blocks of 64 KiB to 1 MiB, TransferExit: signature and block digests,
// gzip inflate, tar unpacked to a stage folder) on a signed package, against
// the raw work it cannot avoid: Botan's SHA-256 of the same bytes in 1 MiB
// blocks plus a zlib inflate of the same payload into a discarding buffer.
// `sha256sum` of the package file is printed as the floor of what any
// verifier on this machine takes. Then the process's peak resident memory.
//
// NX_PKGTRANSFER_MIB sets the image size in MiB (default 64; the package is
// about the same size, the image being incompressible).
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <benchmark/benchmark.h>
#include <botan/hash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "../common/signed_package.h"
#include "pkg/session.h"

namespace {

using nx::bench::ucm::Bytes;
using nx::bench::ucm::digest_block;

std::size_t image_size()
{
    const char* text = std::getenv("NX_PKGTRANSFER_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 64;
    return static_cast<std::size_t>(mib > 0 ? mib : 64) * 1048576;
}

struct Package {
    std::string folder;
    std::string key_path;
    std::string package_path;
    Bytes bytes;
    Bytes payload;
};

// A package signed with a key made here; the public half in a file.
const Package& package()
{
    static const Package made = [] {
        Package p;
        p.folder = (std::filesystem::temp_directory_path() / ("pkgtransfer_bench_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(p.folder);
        Bytes image(image_size());
        std::mt19937_64 random(11);
        for (std::size_t i = 0; i + 8 <= image.size(); i += 8) {
            const std::uint64_t value = random();
            std::memcpy(image.data() + i, &value, 8);
        }
        // A cluster manifest without containers, the image, and the end marker.
        const std::string manifest =
            R"({"cluster": {"cluster_name": "bench", "version": "1.0.0", "action": "install", "containers": []}})";
        p.payload = nx::bench::ucm::gzip_of(nx::bench::ucm::ustar_of(
            {{"cluster_bench.json", Bytes(manifest.begin(), manifest.end())}, {"image.bin", std::move(image)}}));
        auto made = nx::bench::ucm::sign_package(p.payload);
        p.bytes = std::move(made.bytes);
        p.key_path = p.folder + "/public.pem";
        std::ofstream(p.key_path) << made.public_key_pem;
        p.package_path = p.folder + "/package.pkg";
        std::ofstream(p.package_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
        return p;
    }();
    return made;
}

// On tmpfs where there is one, so the disk does not weigh in.
std::string stage_root()
{
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : package().folder;
}

void raw_hash_inflate(benchmark::State& state)
{
    const auto& p = package();
    const auto block = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> sink(16384);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
        for (std::size_t offset = 0; offset < p.bytes.size(); offset += digest_block) {
            hash->update(p.bytes.data() + offset, std::min(digest_block, p.bytes.size() - offset));
            benchmark::DoNotOptimize(hash->final());
        }
        z_stream zlib{};
        inflateInit2(&zlib, 31);
        for (std::size_t offset = 0; offset < p.payload.size(); offset += block) {
            zlib.next_in = const_cast<Bytef*>(p.payload.data() + offset);
            zlib.avail_in = static_cast<uInt>(std::min(block, p.payload.size() - offset));
            do {
                zlib.next_out = sink.data();
                zlib.avail_out = static_cast<uInt>(sink.size());
                inflate(&zlib, Z_NO_FLUSH);
            } while (zlib.avail_out == 0);
        }
        inflateEnd(&zlib);
        benchmark::DoNotOptimize(sink.data());
    }
    latencies.report(state);
}

void transfer(benchmark::State& state)
{
    const auto& p = package();
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::string stage = stage_root() + "/pkgtransfer_stage_" + std::to_string(::getpid());
    nx::bench::Latencies latencies(state);
    std::uint32_t id = 0;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ara::ucm::Session session(++id, nullptr);
        session.transfer_start(static_cast<std::uint32_t>(p.bytes.size()), stage, p.key_path);
        std::uint32_t counter = 1;
        for (std::size_t offset = 0; offset < p.bytes.size(); offset += block) {
            const auto begin = p.bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            const Bytes data(begin, begin + static_cast<std::ptrdiff_t>(std::min(block, p.bytes.size() - offset)));
            if (session.transfer_data(data, counter++) != ara::ucm::TransferDataResult::kSuccess) {
                state.SkipWithError("block refused");
                return;
            }
        }
        if (session.transfer_exit() != ara::ucm::TransferExitResult::kSuccess) {
            state.SkipWithError("transfer incomplete");
            return;
        }
        std::filesystem::remove_all(stage);
    }
    latencies.report(state);
}

BENCHMARK(raw_hash_inflate)->Arg(65536)->Arg(262144)->Arg(1048576)->Unit(benchmark::kMillisecond);
BENCHMARK(transfer)->Arg(65536)->Arg(262144)->Arg(1048576)->Unit(benchmark::kMillisecond);

// The process's resident high-water mark (VmHWM), 0 when unknown.
long peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// `sha256sum` of the package file, the floor of any verification.
void print_sha256sum_floor()
{
    const std::string command = "sha256sum " + package().package_path + " > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::printf("floor sha256sum of %zu bytes: %.1f ms%s\n", package().bytes.size(), elapsed.count(),
                status == 0 ? "" : " (failed)");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    static_cast<void>(package());
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long build_peak = usage.ru_maxrss;
    // The peak from here on leaves out the copies made while building the
    // package ("5" resets the high-water mark).
    const bool peak_reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const long runs_peak = peak_resident_kib();
    for (const char* block : {"65536", "262144", "1048576"}) {
        reporter.print_ratio(std::string("transfer/") + block, std::string("raw_hash_inflate/") + block);
    }
    print_sha256sum_floor();
    const std::size_t held = (package().bytes.size() + package().payload.size()) / 1024;
    std::printf("peak RSS %ld KiB while the package was built (image, archive, payload and package at once)\n",
                build_peak);
    if (peak_reset && runs_peak > 0) {
        std::printf("peak RSS during the runs %ld KiB: the package and its payload held by the benchmark itself "
                    "(%zu KiB) and %ld KiB beyond\n",
                    runs_peak, held, runs_peak - static_cast<long>(held));
    }
    std::error_code ignored;
    std::filesystem::remove_all(package().folder, ignored);
    benchmark::Shutdown();
    return 0;
}
