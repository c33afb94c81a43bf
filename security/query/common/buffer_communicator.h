/*
 * Reads and peeks start at one shared position that only moves forward through the input, while
 * writes go to a separate vector that is never read back. Asking for more than is left gives a
 * short or empty result, not an error. Disconnecting only changes what IsOpen reports; the
 * remaining input can still be read.
 */
#pragma once

// Test support: a communicator that reads from a fixed byte string and keeps
// what is written, for protocol tests and fuzz targets without a socket.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "stream_socket.h"

namespace mbrt_socket::testing {

class Buffer_communicator final : public StreamCommunicatorIf {
public:
    explicit Buffer_communicator(std::vector<std::uint8_t> input = {}) : m_input(std::move(input)) {}

    void Disconnect() override { m_open = false; }
    // Returns 0 once the input is used up, as a stream socket does at its end.
    ssize_t Read(void* buffer, std::size_t size) override
    {
        const auto bytes = ReadNBytes(size);
        std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(buffer));
        return static_cast<ssize_t>(bytes.size());
    }
    std::vector<std::uint8_t> ReadNBytes(std::size_t count) override
    {
        // m_position never passes the input size, so the subtraction cannot wrap. With 5 bytes of
        // input, position 3 and count 4, take is 2 and the position ends at 5.
        const std::size_t take = std::min(count, m_input.size() - m_position);
        std::vector<std::uint8_t> bytes(m_input.begin() + static_cast<long>(m_position),
                                        m_input.begin() + static_cast<long>(m_position + take));
        m_position += take;
        return bytes;
    }
    // Leaves m_position alone, so the next read returns the same bytes again.
    std::vector<std::uint8_t> PeekNBytes(std::size_t count) override
    {
        const std::size_t take = std::min(count, m_input.size() - m_position);
        return {m_input.begin() + static_cast<long>(m_position), m_input.begin() + static_cast<long>(m_position + take)};
    }
    ssize_t Write(const void* buffer, std::size_t size) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        written.insert(written.end(), bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }
    ssize_t Write(const std::vector<std::uint8_t>& data) override { return Write(data.data(), data.size()); }
    int GetSocketHandle() const override { return -1; }
    int TakeOwnershipOfSocketHandle() override { return -1; }
    // Ignores the time-out and never waits: it reports ready as long as unread input is left.
    int Poll(int) const override { return m_position < m_input.size() ? 1 : 0; }
    int GetProcessCredentials(ucred&) const override { return -1; }
    bool IsOpen() const override { return m_open; }
    bool DropTls() override { return true; }
    void MonitorConnection() override {}

    std::size_t left() const { return m_input.size() - m_position; }
    std::vector<std::uint8_t> written;

private:
    std::vector<std::uint8_t> m_input;
    std::size_t m_position = 0;
    bool m_open = true;
};

} // namespace mbrt_socket::testing
