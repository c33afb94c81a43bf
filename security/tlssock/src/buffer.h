#pragma once

// The byte buffers of a session: decrypted or plain bytes for the
// application, protected records for the connection. One owner, no lock.

#include <cstdint>
#include <vector>

namespace nx::tls {

class Buffer_base {
public:
    virtual ~Buffer_base() = default;
    virtual void push_back(const std::uint8_t* data, std::uint64_t length) = 0;
    virtual std::uint64_t pop_front(std::uint8_t* destination, std::uint64_t capacity) = 0;
    virtual bool is_empty() const = 0;
    virtual std::uint64_t size() const = 0;
    virtual const std::uint8_t* data() const = 0;
    virtual void clear() = 0;
};

class Data_buffer final : public Buffer_base {
public:
    void push_back(const std::uint8_t* data, std::uint64_t length) override;
    std::uint64_t pop_front(std::uint8_t* destination, std::uint64_t capacity) override;
    bool is_empty() const override { return m_bytes.empty(); }
    std::uint64_t size() const override { return m_bytes.size(); }
    const std::uint8_t* data() const override { return m_bytes.data(); }
    void clear() override;

private:
    std::vector<std::uint8_t> m_bytes;
};

} // namespace nx::tls
