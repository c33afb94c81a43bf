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
#include <botan/auto_rng.h>
#include <botan/hash.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/x509_key.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "pkg/session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t block_of_digest = 1048576;

std::size_t image_size()
{
    const char* text = std::getenv("NX_PKGTRANSFER_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 64;
    return static_cast<std::size_t>(mib > 0 ? mib : 64) * 1048576;
}

void append_member(Bytes& archive, const std::string& name, const Bytes& data)
{
    std::array<char, 512> header{};
    std::memcpy(header.data(), name.data(), name.size());
    std::snprintf(header.data() + 100, 8, "%07o", 0644);
    std::snprintf(header.data() + 124, 12, "%011zo", data.size());
    header[156] = '0';
    std::memcpy(header.data() + 257, "ustar", 6);
    std::memcpy(header.data() + 263, "00", 2);
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) {
        sum += static_cast<unsigned char>(c);
    }
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    archive.insert(archive.end(), header.begin(), header.end());
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize((archive.size() + 511) / 512 * 512, 0);
}

// A cluster manifest without containers, the image, and the end marker.
Bytes tar_of(const Bytes& image)
{
    const std::string manifest =
        R"({"cluster": {"cluster_name": "bench", "version": "1.0.0", "action": "install", "containers": []}})";
    Bytes archive;
    append_member(archive, "cluster_bench.json", Bytes(manifest.begin(), manifest.end()));
    append_member(archive, "image.bin", image);
    archive.resize(archive.size() + 1024, 0);
    return archive;
}

Bytes gzip_of(const Bytes& data)
{
    z_stream zlib{};
    if (deflateInit2(&zlib, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    Bytes out(deflateBound(&zlib, data.size()));
    zlib.next_in = const_cast<Bytef*>(data.data());
    zlib.avail_in = static_cast<uInt>(data.size());
    zlib.next_out = out.data();
    zlib.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zlib, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    out.resize(zlib.total_out);
    deflateEnd(&zlib);
    return out;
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
        p.payload = gzip_of(tar_of(image));
        Botan::AutoSeeded_RNG rng;
        const Botan::RSA_PrivateKey key(rng, 3072);
        Botan::PK_Signer signer(key, rng, "EMSA4(SHA-256)");
        const auto hash = Botan::HashFunction::create_or_throw("SHA-256");
        Bytes table;
        for (std::size_t offset = 0; offset < p.payload.size(); offset += block_of_digest) {
            hash->update(p.payload.data() + offset, std::min(block_of_digest, p.payload.size() - offset));
            const auto digest = hash->final();
            table.insert(table.end(), digest.begin(), digest.end());
            signer.update(digest.data(), digest.size());
        }
        const auto signature = signer.signature(rng);
        const std::size_t blocks = table.size() / 32;
        p.bytes = {1, 0, 0, 0, static_cast<std::uint8_t>(blocks >> 8U), static_cast<std::uint8_t>(blocks)};
        p.bytes.insert(p.bytes.end(), table.begin(), table.end());
        p.bytes.insert(p.bytes.end(), signature.begin(), signature.end());
        p.bytes.insert(p.bytes.end(), p.payload.begin(), p.payload.end());
        p.key_path = p.folder + "/public.pem";
        std::ofstream(p.key_path) << Botan::X509::PEM_encode(key);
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
        for (std::size_t offset = 0; offset < p.bytes.size(); offset += block_of_digest) {
            hash->update(p.bytes.data() + offset, std::min(block_of_digest, p.bytes.size() - offset));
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
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* block : {"65536", "262144", "1048576"}) {
        reporter.print_ratio(std::string("transfer/") + block, std::string("raw_hash_inflate/") + block);
    }
    print_sha256sum_floor();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %ld KiB (the package and its payload are held in memory by the benchmark itself: %zu KiB)\n",
                usage.ru_maxrss, (package().bytes.size() + package().payload.size()) / 1024);
    std::error_code ignored;
    std::filesystem::remove_all(package().folder, ignored);
    benchmark::Shutdown();
    return 0;
}
