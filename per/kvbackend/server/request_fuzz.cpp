// libFuzzer target over persistd's request server: the bytes are what a
// client writes after its opening request (frames of a 32-bit host-order
// length and a JSON text), delivered on a real socket pair and served over an
// in-memory store. It must never crash, leak or hang; every reply must be a
// protocol message, and the connection must leave the repository once the
// client's stream has ended.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/socket.h"
#include "kvs_backend/accounting.h"
#include "kvs_backend/kvs_backend_repository.h"
#include "kvs_backend/kvs_protocol_parser.h"

namespace {

using kvs_backend::Kvs_database;

// Limit in bytes for one text, 65536, given to the server's socket in LLVMFuzzerTestOneInput().
constexpr std::uint32_t max_text = 1U << 16U;

// Store behind the served connection. It never refuses a write and its budget never shrinks, so
// replies about an exhausted budget or a failing disk cannot come from here. A new one is built
// for each input, which keeps the keys of one run out of the next.
class Memory_database final : public Kvs_database {
public:
    std::vector<std::string> get_all_keys() override
    {
        std::vector<std::string> keys;
        for (const auto& entry : values) {
            keys.push_back(entry.first);
        }
        return keys;
    }
    bool has_key(const std::string& key) override { return values.count(key) != 0; }
    status get_value(const std::string& key, std::vector<std::uint8_t>& value) override
    {
        const auto found = values.find(key);
        if (found == values.end()) {
            return status::NotFound;
        }
        // Reached only for a stored key; on NotFound the caller's vector keeps what it held.
        value = found->second;
        return status::Success;
    }
    status set_value(const std::string& key, const std::vector<std::uint8_t>& value) override
    {
        values[key] = value;
        return status::Success;
    }
    status set_values(const std::vector<pair_type>& pairs) override
    {
        // Pairs are applied in order, so the last one wins when a key occurs twice.
        for (const auto& [key, value] : pairs) {
            values[key] = value;
        }
        return status::Success;
    }
    void remove_key(const std::string& key) override { values.erase(key); }
    void remove_keys(const std::vector<std::string>& keys) override
    {
        for (const auto& key : keys) {
            values.erase(key);
        }
    }
    // Clears the keys only. Metadata lives in its own map and survives, and a metadata key can
    // never collide with a stored key of the same name.
    void remove_all_keys() override { values.clear(); }
    void sync_to_storage() override {}
    bool is_read_only() override { return false; }
    status meta_get_value(const std::string& key, std::string& value) override
    {
        const auto found = meta.find(key);
        if (found == meta.end()) {
            return status::NotFound;
        }
        value = found->second;
        return status::Success;
    }
    status meta_set_value(const std::string& key, const std::string& value) override
    {
        meta[key] = value;
        return status::Success;
    }
    std::uint64_t bytes_left() override { return 1U << 20U; }
    std::uint32_t data_size_to_be_written(const std::string&, const std::vector<std::uint8_t>&) override { return 0; }

private:
    std::map<std::string, std::vector<std::uint8_t>> values;
    std::map<std::string, std::string> meta;
};

// Accounting that forgets whatever is counted: bytes_left() stays at 1048576 however much a client
// writes, the same figure Memory_database reports.
class Unlimited_accounting final : public kvs_backend::Accounting {
public:
    std::uint64_t bytes_left() override { return 1U << 20U; }
    void count_written_bytes(std::uint64_t) override {}
    void count_read_bytes(std::uint64_t) override {}
    void count_set_value() override {}
    bool is_read_only() override { return false; }
};

// Writes the whole stream, then ends it, while collecting everything the
// server answers until it closes its end.
std::string exchange(int client, const std::uint8_t* data, std::size_t size)
{
    // Sending and receiving share one loop on purpose. If all input were sent first, a server
    // blocked on writing its replies would stop reading, and both sides would wait on full socket
    // buffers.
    std::string replies;
    std::size_t sent = 0;
    bool writing = true;
    if (size == 0) {
        ::shutdown(client, SHUT_WR);
        writing = false;
    }
    while (true) {
        // POLLOUT is asked for only while input remains; a socket with room in its buffer would
        // otherwise end every wait at once and make the loop spin. The wait has no time limit.
        pollfd entry{client, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, -1) < 0) {
            // libFuzzer's timeout alarm interrupts the wait.
            if (errno == EINTR) {
                continue;
            }
            std::abort();
        }
        // Errors and hang-ups count as writable too, so that the failing send() below ends the
        // writing phase. MSG_NOSIGNAL turns a closed peer into an error return instead of a
        // SIGPIPE that would kill the fuzzer.
        if (writing && (entry.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const auto n = ::send(client, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            }
            // A server that has given up on the connection reads no more.
            if (sent == size || n < 0) {
                ::shutdown(client, SHUT_WR);
                // Only the sending direction is shut down, so replies still on their way can be
                // read.
                writing = false;
            }
        }
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const auto n = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
            // Zero means the server closed its end. EAGAIN only says that nothing is there yet;
            // other errors end the exchange with what was collected so far.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                return replies;
            }
            if (n > 0) {
                replies.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

// Walks the replies frame by frame and aborts on the first malformed one, which libFuzzer reports
// as a crash. The text {"Response":"x"} has 16 bytes, so its frame moves the position from 0 to 4
// and then to 20.
void check_replies(const std::string& replies)
{
    std::size_t at = 0;
    while (at < replies.size()) {
        std::uint32_t length = 0;
        // The position never passes the end, so the unsigned subtraction cannot wrap. One to three
        // left-over bytes are a torn length and abort.
        if (replies.size() - at < sizeof(length)) {
            std::abort();
        }
        // Copied bytewise because a frame may start at an address that is not aligned for a 32-bit
        // read.
        std::memcpy(&length, replies.data() + at, sizeof(length));
        at += sizeof(length);
        if (replies.size() - at < length) {
            std::abort();
        }
        // With exceptions turned off, bad JSON gives a discarded value, which is no object and
        // fails the next test. An empty text ends there as well.
        const auto reply = nlohmann::json::parse(replies.substr(at, length), nullptr, false);
        // The order matters: operator[] on a constant object requires the key to exist, so
        // contains() has to come first.
        if (!reply.is_object() || !reply.contains("Response") || !reply["Response"].is_string()) {
            std::abort();
        }
        at += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Runs once per process, on the first input; the lambda returns a value only to give the
    // static something to hold.
    static const bool quiet = [] {
        configuration_helper::initialize_logging("FUZZ", "request server fuzz", ara::log::LogLevel::kOff,
                                                 ara::log::LogMode::kConsole);
        return true;
    }();
    static_cast<void>(quiet);
    static kvs_backend::Kvs_backend_repository repository;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::abort();
    }
    const kvs_backend::Client_key key{"fuzz", "port"};
    std::string path = "/nonexistent/fuzz.db";
    auto socket =
        std::make_unique<configuration_helper::JsonSocket>(std::make_unique<configuration_helper::Socket>(pair[0]));
    // Text past the end of the input never arrives; a bound below the
    // daemon's keeps runs fast without sparing the refusal of longer texts.
    socket->set_max_message_size(max_text);
    // The size limit had to be set before this call, since the socket is moved into the parser
    // here.
    repository.start_entry(key, std::make_unique<Unlimited_accounting>(),
                           std::make_unique<kvs_backend::Kvs_protocol_parser>(
                               std::move(socket), std::make_unique<Memory_database>(), false, key, repository, path));
    const std::string replies = exchange(pair[1], data, size);
    ::close(pair[1]);
    // The repository outlives the input and the next run registers the same key, so the entry must
    // be gone before returning. A connection that never leaves keeps this loop running and shows
    // up as a hang.
    while (repository.has_clients_left()) {
        std::this_thread::yield();
    }
    check_replies(replies);
    return 0;
}
