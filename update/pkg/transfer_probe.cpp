// Test helper: one session (id 7) receives one package file, so that a test
// can watch the whole transfer from outside (strace) in a process that does
// nothing else.
//
//   ucm_pkg_transfer_probe CONFIGURATION PUBLIC_KEY STAGE PACKAGE ANNOUNCE SEND
//
// Prints "data <outcome>" and "exit <outcome>" as the session tests name
// them, and exits 0 unless the arguments are wrong (2).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/ucm/PackageManagement.h"
#include "daemon/installer_configuration.h"
#include "pkg/session.h"

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s CONFIGURATION PUBLIC_KEY STAGE PACKAGE ANNOUNCE SEND\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[4], std::ios::binary);
    const std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto announce = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
    const std::size_t send = std::min<std::size_t>(std::strtoul(argv[6], nullptr, 10), package.size());
    auto configuration = std::make_shared<ara::ucm::Installer_configuration>(argv[1], argv[2], "/");
    ara::ucm::Session session(7, configuration);
    session.transfer_start(announce, argv[3], argv[2]);
    std::string data = "accepted";
    std::uint32_t counter = 1;
    constexpr std::size_t block = 65536;
    for (std::size_t offset = 0; offset < send && data == "accepted"; offset += block) {
        const auto begin = package.begin() + static_cast<std::ptrdiff_t>(offset);
        const std::vector<std::uint8_t> bytes(begin, begin + static_cast<std::ptrdiff_t>(std::min(block, send - offset)));
        try {
            const auto result = session.transfer_data(bytes, counter++);
            if (result != ara::ucm::TransferDataResult::kSuccess) {
                data = "refused " + std::to_string(static_cast<int>(result));
            }
        } catch (const ara::ucm::PackageManagement::UCMServiceFailed& error) {
            data = "failed " + std::to_string(error.error_code_1);
        }
    }
    std::string exit;
    try {
        exit = std::to_string(static_cast<int>(session.transfer_exit()));
    } catch (const std::invalid_argument&) {
        exit = "invalid";
    }
    std::printf("data %s\nexit %s\n", data.c_str(), exit.c_str());
    return 0;
}
