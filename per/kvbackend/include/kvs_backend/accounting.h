#pragma once

#include <cstdint>

namespace kvs_backend {

// Budget and file-traffic reports of one client connection. The backend keeps
// only a reference; the owner keeps the object alive as long as the backend
// and does its own locking.
class Accounting {
public:
    virtual ~Accounting() = default;

    // Remaining write budget of the client in bytes.
    virtual std::uint64_t bytes_left() = 0;
    virtual void count_written_bytes(std::uint64_t bytes) = 0;
    virtual void count_read_bytes(std::uint64_t bytes) = 0;
    // One storing attempt (also counted when the budget refuses it).
    virtual void count_set_value() = 0;
    // The client may no longer write.
    virtual bool is_read_only() = 0;

protected:
    Accounting() = default;
    Accounting(const Accounting&) = default;
    Accounting& operator=(const Accounting&) = default;
};

} // namespace kvs_backend
