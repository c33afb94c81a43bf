// The installer's root-partition flash: a kernel and root file system image
// installed through the cluster back-end (the inactive root found on a
// kernel command line, the image copied onto that block device and synced),
// against a raw write of the same bytes from memory plus fdatasync onto the
// same device. The device is a loop device over a file in a temporary folder
// (/tmp, so the sync reaches a disk), attached here and detached at the end;
// without one (no root, no loop support) the runs are skipped, as the flash
// writes only to block devices.
//
// NX_PKGFLASH_MIB sets the image size in MiB (default 32).
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "hv/device_finder.h"
#include "installer/cluster_manager.h"
#include "manifest/enumerations.h"

namespace {

std::size_t image_size()
{
    const char* text = std::getenv("NX_PKGFLASH_MIB");
    const long mib = text != nullptr ? std::strtol(text, nullptr, 10) : 32;
    return static_cast<std::size_t>(mib > 0 ? mib : 32) * 1048576;
}

// A loop device over `file`; path() empty when none could be had, with the
// reason in problem().
class Loop_device {
public:
    explicit Loop_device(const std::string& file)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            reason = std::string("/dev/loop-control: ") + std::strerror(errno);
            return;
        }
        const int backing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        // Another process may take the free device between the two calls.
        for (int attempt = 0; attempt < 10 && backing >= 0 && device < 0; ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                reason = std::string("no free loop device: ") + std::strerror(errno);
                break;
            }
            const std::string candidate = "/dev/loop" + std::to_string(number);
            const int fd = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                reason = candidate + ": " + std::strerror(errno);
                continue;
            }
            if (::ioctl(fd, LOOP_SET_FD, backing) == 0) {
                device = fd;
                name = candidate;
            } else {
                reason = candidate + ": " + std::strerror(errno);
                ::close(fd);
            }
        }
        if (backing >= 0) {
            ::close(backing);
        }
        ::close(control);
    }
    ~Loop_device()
    {
        if (device >= 0) {
            ::ioctl(device, LOOP_CLR_FD, 0);
            ::close(device);
        }
    }
    Loop_device(const Loop_device&) = delete;
    Loop_device& operator=(const Loop_device&) = delete;

    const std::string& path() const { return name; }
    const std::string& problem() const { return reason; }

private:
    int device = -1;
    std::string name;
    std::string reason;
};

struct Setup {
    nx::bench::Work_dir dir{"pkgflash_bench_"};
    std::vector<char> image;
    std::string image_path = dir.file("rootfs.img");
    std::unique_ptr<Loop_device> loop;

    Setup() : image(image_size())
    {
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= image.size(); i += 8) {
            const std::uint64_t value = random();
            std::memcpy(image.data() + i, &value, 8);
        }
        std::ofstream(image_path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        // The partition as large as the image, written whole each time.
        const std::string partition = dir.file("partition");
        std::ofstream(partition, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        loop = std::make_unique<Loop_device>(partition);
        // One untimed pass, so the first timed run does not pay for the
        // device's first use.
        if (!loop->path().empty()) {
            write_and_sync();
        }
    }

    // The reference: the image from memory onto the device, then fdatasync.
    bool write_and_sync() const
    {
        const int fd = ::open(loop->path().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        std::size_t done = 0;
        while (done < image.size()) {
            const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        const bool synced = done == image.size() && ::fdatasync(fd) == 0;
        return ::close(fd) == 0 && synced;
    }
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void raw_write_fdatasync(benchmark::State& state)
{
    auto& s = setup();
    if (s.loop->path().empty()) {
        state.SkipWithError(("no loop device: " + s.loop->problem()).c_str());
        return;
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!s.write_and_sync()) {
            state.SkipWithError("raw write failed");
            break;
        }
    }
    latencies.report(state);
}

void flash_rootfs(benchmark::State& state)
{
    auto& s = setup();
    if (s.loop->path().empty()) {
        state.SkipWithError(("no loop device: " + s.loop->problem()).c_str());
        return;
    }
    // The finder as the daemon makes it, reading the inactive root from the
    // command line; no hypervisor partitions.
    std::istringstream command_line("root=/dev/vda1 inactive_root=" + s.loop->path() + "\n");
    const auto finder =
        std::make_shared<ara::ucm::hv::Device_finder_impl>(s.dir.file("no_sys"), command_line, s.dir.file("no_dev"));
    ara::ucm::fs::Cluster_manager backends(nullptr, finder);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (!backends.install_image(s.image_path, ara::ucm::manifest::Container_type::kernel_rfs, "rootfs")) {
            state.SkipWithError("the flash failed");
            break;
        }
    }
    latencies.report(state);
}

// Wall-clock run time: most of a flash is waiting for the device.
BENCHMARK(raw_write_fdatasync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(flash_rootfs)->Unit(benchmark::kMillisecond)->UseRealTime();

int run(int argc, char** argv)
{
    const int result = nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("flash_rootfs", "raw_write_fdatasync");
        std::printf("image %zu MiB onto %s\n", setup().image.size() / 1048576,
                    setup().loop->path().empty() ? "no loop device" : setup().loop->path().c_str());
    });
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "UCFB", "pkgmand flash benchmark", run);
}
