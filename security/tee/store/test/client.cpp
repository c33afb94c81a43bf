// A second application on secure storage, for the tests of several
// processes: "loop <count>" writes and reads its own item <count> times,
// "loop-until <file>" does so without a pause until <file> exists (and
// prints how many rounds it made; its items are a byte longer, so that the
// call log tells its writes from those of "loop"),
// "hold" makes one write (which the test lets the TEE stand-in delay),
// "late" one write past its bound, "late-deinit" the same followed by a
// Deinit that gives up waiting for the late worker, "late-turns <threads>"
// the late write followed by that many threads writing at once (each
// one's wait and result printed),
// "host <folder>" sets up its own logging to a file in <folder> before its
// first call and logs a line after it, "deinit" only ends the library.

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>
#include <unistd.h>

#include "ara/log/logging.h"
#include "tee_secure_storage.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s loop <count> | loop-until <file> | hold | late | late-deinit | late-turns <threads> | host <folder> | deinit\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const auto item = static_cast<std::uint8_t>(::getpid() % 200);
    if (mode == "deinit") {
        SecStorage_Deinit();
        std::printf("deinit\n");
        return 0;
    }
    if (mode == "hold") {
        const std::uint8_t data[4] = {1, 2, 3, 4};
        std::printf("writing\n");
        std::fflush(stdout);
        return SecStorage_Write(static_cast<SecStorage_Type_t>(1), item, data, sizeof data) == SecStorage_Ok ? 0 : 1;
    }
    // One write that outlives its bound, then the process stays while the
    // late worker finishes.
    if (mode == "late") {
        const std::uint8_t data[2] = {5, 6};
        const auto result = SecStorage_Write(static_cast<SecStorage_Type_t>(1), item, data, sizeof data);
        std::printf("write %d\n", static_cast<int>(result));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
    }
    if (mode == "late-deinit") {
        const std::uint8_t data[2] = {7, 8};
        const auto result = SecStorage_Write(static_cast<SecStorage_Type_t>(1), item, data, sizeof data);
        SecStorage_Deinit();
        std::printf("write %d, deinit\n", static_cast<int>(result));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(6));
        return 0;
    }
    if (mode == "late-turns" && argc == 3) {
        const std::uint8_t data[2] = {9, 10};
        const auto late = SecStorage_Write(static_cast<SecStorage_Type_t>(1), item, data, sizeof data);
        std::printf("late %d\n", static_cast<int>(late));
        std::vector<std::thread> threads;
        for (long t = 0; t < std::strtol(argv[2], nullptr, 10); ++t) {
            threads.emplace_back([&data, t] {
                const auto start = std::chrono::steady_clock::now();
                const auto result = SecStorage_Write(static_cast<SecStorage_Type_t>(1),
                                                     static_cast<std::uint8_t>(201 + t), data, sizeof data);
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
                std::printf("turn %lld %d\n", static_cast<long long>(waited.count()), static_cast<int>(result));
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        std::printf("turns done\n");
        std::fflush(stdout);
        return 0;
    }
    if (mode == "host" && argc == 3) {
        ara::log::InitLogging("HOST", "host application", ara::log::LogLevel::kDebug, ara::log::LogMode::kFile,
                              argv[2]);
        const SecStorage_Result_t result = SecStorage_Init();
        ara::log::LogInfo() << "host line after secure storage";
        SecStorage_Deinit();
        return result == SecStorage_Ok ? 0 : 1;
    }
    if ((mode == "loop" || mode == "loop-until") && argc == 3) {
        const long count = mode == "loop" ? std::strtol(argv[2], nullptr, 10) : -1;
        long round = 0;
        const std::size_t size = count < 0 ? 4 : 3;
        for (; count < 0 ? ::access(argv[2], F_OK) != 0 : round < count; ++round) {
            const std::uint8_t data[4] = {static_cast<std::uint8_t>(round), item, 7, 8};
            std::uint8_t back[8];
            size_t length = sizeof back;
            if (SecStorage_Write(static_cast<SecStorage_Type_t>(1), item, data, size) != SecStorage_Ok ||
                SecStorage_Read(static_cast<SecStorage_Type_t>(1), item, back, &length) != SecStorage_Ok ||
                length != size || std::memcmp(back, data, size) != 0) {
                std::printf("failed in round %ld\n", round);
                return 1;
            }
        }
        std::printf("done %ld\n", round);
        SecStorage_Deinit();
        return 0;
    }
    std::fprintf(stderr, "usage: %s loop <count> | loop-until <file> | hold | late | late-deinit | late-turns <threads> | host <folder> | deinit\n", argv[0]);
    return 2;
}
