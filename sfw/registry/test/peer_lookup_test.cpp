// How the example host names the process behind a connection: the client's
// end found in a process file system's TCP tables (here a made-up one), then
// the process that holds that socket.

#include "peer_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "nx/testing/temp_dir.h"

namespace {

const std::string table_header =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

std::string table_row(int slot, const std::string& local, const std::string& remote, const std::string& inode)
{
    return "   " + std::to_string(slot) + ": " + local + " " + remote +
           " 01 00000000:00000000 00:00000000 00000000     0        0 " + inode + " 1 0000000000000000 20 4 0 10 -1\n";
}

// A process that holds `socket` (a socket inode) among other files.
void add_process(const nx::testing::Temp_dir& proc, int pid, const std::string& socket, int uid, int gid)
{
    const std::filesystem::path base = std::filesystem::path(proc.path()) / std::to_string(pid);
    std::filesystem::create_directories(base / "fd");
    std::filesystem::create_symlink("/dev/null", base / "fd" / "0");
    std::filesystem::create_symlink("socket:[" + socket + "]", base / "fd" / "7");
    nx::testing::write_file((base / "status").string(),
                            "Name:\tclient\nPid:\t" + std::to_string(pid) + "\nUid:\t" + std::to_string(uid) + "\t" +
                                std::to_string(uid) + "\t" + std::to_string(uid) + "\t" + std::to_string(uid) +
                                "\nGid:\t" + std::to_string(gid) + "\t" + std::to_string(gid) + "\t" +
                                std::to_string(gid) + "\t" + std::to_string(gid) + "\n");
}

TEST(Host_peer_lookup, finds_the_process_by_the_clients_end_and_the_servers_port)
{
    nx::testing::Temp_dir proc("sfwhost_proc_");
    std::filesystem::create_directories(std::filesystem::path(proc.path()) / "net");
    // The kernel's form: each 32-bit word of the address as it lies in
    // memory, read as a number; ports in hexadecimal.
    const std::string loopback6 = "00000000000000000000000001000000";
    const std::string mapped = "0000000000000000FFFF00000200000A";  // ::ffff:10.0.0.2
    proc.write("net/tcp6", table_header + table_row(0, loopback6 + ":A000", loopback6 + ":0050", "1111") +
                               table_row(1, mapped + ":9C40", mapped + ":0050", "2222") +
                               table_row(2, mapped + ":9C40", mapped + ":0051", "3333") +
                               table_row(3, loopback6 + ":0050", loopback6 + ":A000", "5555"));
    proc.write("net/tcp", table_header + table_row(0, "0100007F:9000", "0100007F:0050", "4444"));
    add_process(proc, 100, "1111", 1000, 100);
    add_process(proc, 200, "2222", 7, 8);
    add_process(proc, 300, "4444", 42, 43);
    add_process(proc, 400, "3333", 9, 9);
    add_process(proc, 500, "5555", 0, 0);

    const struct {
        const char* address;
        uint16_t peerPort;
        uint16_t hostPort;
        std::optional<int> pid;
        int uid;
        int gid;
    } cases[] = {
        {"::1", 0xA000, 80, 100, 1000, 100},
        {"::ffff:10.0.0.2", 0x9C40, 80, 200, 7, 8},
        {"10.0.0.2", 0x9C40, 80, 200, 7, 8},   // an IPv4 client of an IPv6 server
        {"127.0.0.1", 0x9000, 80, 300, 42, 43},  // only in the IPv4 table
        {"::ffff:10.0.0.2", 0x9C40, 81, 400, 9, 9},
        {"::1", 0xA000, 81, std::nullopt, 0, 0},  // another server port
        {"::1", 0xA001, 80, std::nullopt, 0, 0},
        {"::2", 0xA000, 80, std::nullopt, 0, 0},
        {"no address", 0xA000, 80, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + std::to_string(c.peerPort) + " -> " + std::to_string(c.hostPort));
        const auto peer = sfwhost::find_peer_process(c.address, c.peerPort, c.hostPort, proc.path());
        ASSERT_EQ(peer.has_value(), c.pid.has_value());
        if (peer) {
            EXPECT_EQ(peer->pid, *c.pid);
            EXPECT_EQ(static_cast<int>(peer->uid), c.uid);
            EXPECT_EQ(static_cast<int>(peer->gid), c.gid);
        }
    }
}

}  // namespace
