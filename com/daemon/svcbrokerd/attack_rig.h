#pragma once

// What the attack tables of the registry socket and of a process's
// inter-process socket share: the frames a hostile peer sends, written as the
// Python escapes of nx::testing::Hostile_attack::send, and a svcbrokerd
// started as a user starts it with a provider process beside it, against
// which a well-behaved consumer process makes one round (find, call) at a
// time.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::svcbrokerd::test {

// Bytes as a hostile peer's message text ("\xNN" each), and how many they
// are once sent ("{n}" counts as the 8 digits it becomes).
struct Wire {
    std::string escaped;
    std::size_t size = 0;

    Wire operator+(const Wire& other) const { return {escaped + other.escaped, size + other.size}; }
};

Wire u8(std::uint8_t value);
Wire u16(std::uint16_t value);
Wire u32(std::uint32_t value);
// A string of both protocols: its length (u32) and its bytes; "{n}" in it
// stays for the hostile peer to number, "{i}" for its connection's number
// (one digit: for fewer than ten connections of a peer that reopens none),
// "{peer}" for the row to put in the peer's number (2 digits).
Wire text(const std::string& value);
// One frame of the framed RPC: header (magic, interface, method, payload
// length) and payload.
Wire frame(std::uint16_t interface_id, std::uint16_t method_id, const Wire& payload = {});
Wire times(const Wire& wire, int count);

nx::testing::Hostile_attack attack(int connections, const Wire& send, int repeat, bool read, bool reopen,
                                   double trickle_seconds = 0);

// svcbrokerd as a user starts it (registry role, sockets in a folder of the
// test's own), and a provider of the echo test interface registered there
// first, so that it listens on the first inter-process endpoint a process
// gets.
class Broker_rig {
public:
    Broker_rig();
    ~Broker_rig();
    Broker_rig(const Broker_rig&) = delete;
    Broker_rig& operator=(const Broker_rig&) = delete;

    // Empty once both are up; otherwise what went wrong.
    std::string start();
    // Lets every user reach both sockets, as an installation that serves
    // several users does.
    void open_to_other_users();
    std::string registry_socket() const;
    // The provider's own inter-process socket.
    std::string provider_socket() const;
    pid_t daemon_pid() const;
    pid_t provider_pid() const;
    std::string daemon_output() const;
    std::string provider_output() const;

    // A consumer process finds the provider through the daemon and calls it;
    // empty when it was served within `bound`, with the time it took.
    std::string consumer_round(std::chrono::milliseconds bound, std::chrono::milliseconds& took);

    // Stops the provider and the daemon with SIGTERM; the daemon's exit code.
    int stop();

private:
    nx::testing::Temp_dir m_dir;
    std::unique_ptr<nx::testing::Child_process> m_daemon;
    std::unique_ptr<nx::testing::Child_process> m_provider;
};

// Watches a process's resident memory while an attack runs: keeps the peak
// and kills the process once it passes `limit_kib`, so that a server that
// grows without bound fails its row instead of the machine.
class Memory_guard {
public:
    Memory_guard(pid_t pid, long long limit_kib);
    ~Memory_guard();
    Memory_guard(const Memory_guard&) = delete;
    Memory_guard& operator=(const Memory_guard&) = delete;

    long long peak_kib() const { return m_peak.load(); }
    bool killed() const { return m_killed.load(); }

private:
    std::atomic<long long> m_peak{0};
    std::atomic<bool> m_killed{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One row of an attack table.
struct Attack_row {
    const char* name;
    // Its target is set by the row's run.
    nx::testing::Hostile_attack attack;
    // Hostile processes, each making the whole attack.
    int peers = 1;
    // Connections of each peer the server closes while the attack runs (a
    // share, a deadline, a bound) before the consumer's rounds.
    int closed_at_least = 0;
};

// Who the peers of a row are, beside the test's own user.
struct Row_peers {
    // The users the peers run as, in turn; empty: the test's own. The
    // consumer stays the test's user, so it is another user's client.
    std::vector<unsigned> users;
    // Bytes each peer has received (or a connection of it was closed)
    // before the consumer's rounds: the server has handled what it sent.
    long long received_at_least = 0;
};

enum class Attacked { registry, provider };

// Generous: a round is one process start, a find and a call, well under a
// second on an idle machine.
inline constexpr std::chrono::milliseconds round_bound{15'000};
// A round slower than this has the threads of svcbrokerd and the consumer
// reported beside it.
inline constexpr std::chrono::milliseconds slow_round{5'000};
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer keeps shadow memory and records beside every byte the
// program holds: the same holdings show about four times as resident.
inline constexpr long long rss_growth_bound_kib = 4 * 48 * 1024;
#else
inline constexpr long long rss_growth_bound_kib = 48 * 1024;
#endif
// Lines at warning or error level one attack may cause: a few per peer
// (failures told once) and two per connection the server ends (the
// registry's own line for each process it drops), never one per message.
inline constexpr int failure_lines_per_peer = 8;
inline constexpr int failure_lines_per_closed = 2;

// The peer's own attack: its number in place of "{peer}", and, when the
// row has users, the peer run as the next of them (setpriv behind `reach`).
nx::testing::Hostile_attack attack_of_peer(const Row_peers& row, nx::testing::Hostile_attack attack, int peer,
                                           const std::vector<std::string>& reach);

// Runs the row against a fresh rig: the consumer is served before, three
// times while the attack runs and after it; the attacked process's memory
// stays within rss_growth_bound_kib of what it held before, its failure lines
// within their bound, and its descriptors go back once the peers have gone.
void run_attack_row(const Attack_row& row, Attacked attacked, const Row_peers& peers = {});

// Processes of another user (4201) that connect and go on the attacked
// socket, half of them sending `first_message` on each connection and half
// nothing, each holding `per_process` connections at a time, while the
// consumer (the test's user) is served: the attacked process's threads stay
// as they were and its descriptors within the user's share
// (`user_share`) while they churn, both come back once they have gone, and
// their failures are told a few times, not once per connection.
void run_churn_row(Attacked attacked, const Wire& first_message, int per_process, int user_share);

// Lines the daemon logged at error or warning level.
int failure_lines(const std::string& output);

// One line of figures for the report of an attack row.
void print_figures(const std::string& row, std::chrono::milliseconds slowest,
                   const nx::testing::Process_usage& before, const nx::testing::Process_usage& during,
                   long long peak_kib, int failure_lines, const std::vector<std::optional<nx::testing::Hostile_figures>>& peers);

} // namespace oz::com::svcbrokerd::test
