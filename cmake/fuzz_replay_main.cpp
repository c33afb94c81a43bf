// Drives a libFuzzer entry point without libFuzzer, so that every CI run
// (gcc, sanitizers on) feeds each harness a bounded, reproducible stream of
// inputs: random bytes, and mutations of earlier inputs so that some get
// past the first length checks. Longer, coverage-guided runs use tools/fuzz.
// Folders named on the command line hold seed inputs: each runs once first,
// and the mutations start from them.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "test_rounds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The files of the folders, in name order so that every run sees the same
// stream.
std::vector<std::vector<std::uint8_t>> read_seeds(int argc, char** argv)
{
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

} // namespace

int main(int argc, char** argv)
{
    const bool long_run = nx::testing::long_run();
    const char* runs_text = std::getenv("NX_FUZZ_REPLAY_RUNS");
    const long runs = runs_text != nullptr ? std::strtol(runs_text, nullptr, 10) : long_run ? 30000 : 3000;
    // Bounded in time as well, for a loaded 2-core machine. The stream is the
    // same in every run, so a shorter run replays a prefix of a longer one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(long_run ? 100 : 5);
    std::mt19937 random(0x5eed);
    std::vector<std::vector<std::uint8_t>> pool = read_seeds(argc, argv);
    for (const auto& seed : pool) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
    std::printf("%zu seed inputs replayed\n", pool.size());
    long done = 0;
    for (; done < runs && std::chrono::steady_clock::now() < deadline; ++done) {
        std::vector<std::uint8_t> input;
        if (!pool.empty() && random() % 2 == 0) {
            input = pool[random() % pool.size()];
            const int edits = 1 + static_cast<int>(random() % 8);
            for (int e = 0; e < edits; ++e) {
                switch (random() % 4) {
                case 0:
                    if (!input.empty()) {
                        input[random() % input.size()] = static_cast<std::uint8_t>(random());
                    }
                    break;
                case 1:
                    input.insert(input.begin() + static_cast<long>(random() % (input.size() + 1)),
                                 static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random()));
                    break;
                case 2:
                    if (!input.empty()) {
                        input.resize(random() % input.size());
                    }
                    break;
                default: {
                    // Small integers are what length and id fields hold.
                    if (!input.empty()) {
                        input[random() % input.size()] = static_cast<std::uint8_t>(random() % 8);
                    }
                }
                }
            }
        } else {
            input.resize(random() % 512);
            for (auto& byte : input) {
                byte = static_cast<std::uint8_t>(random() % 3 == 0 ? random() % 4 : random());
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
        if (pool.size() < 64) {
            pool.push_back(std::move(input));
        } else {
            pool[random() % pool.size()] = std::move(input);
        }
    }
    std::printf("%ld inputs replayed\n", done);
    return 0;
}
