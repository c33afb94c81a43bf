#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace sqlite_accounting_shim {

// An SQLite VFS, registered under its own name, that passes all file traffic
// through to the default VFS and counts the bytes read from and written to
// its files. Connections opened with get_name() use it; the shim must outlive
// them.
class Sqlite_accounting_shim {
public:
    // `flags` is reserved and must be 0. `safe_append` additionally reports
    // the SQLITE_IOCAP_SAFE_APPEND device characteristic for the files.
    // Raises std::runtime_error when the VFS cannot be registered.
    Sqlite_accounting_shim(const std::string& name, int flags, bool safe_append);
    virtual ~Sqlite_accounting_shim();

    Sqlite_accounting_shim(const Sqlite_accounting_shim&) = delete;
    Sqlite_accounting_shim& operator=(const Sqlite_accounting_shim&) = delete;

    const std::string& get_name() const noexcept;
    // Bytes moved since the previous call; the counter restarts at 0.
    std::uint64_t get_and_reset_number_read_bytes() noexcept;
    std::uint64_t get_and_reset_number_written_bytes() noexcept;

    struct State;

private:
    std::unique_ptr<State> state;
};

} // namespace sqlite_accounting_shim
