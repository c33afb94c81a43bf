#pragma once

// Test helper: while alive, SQLite's default VFS is a thin layer over the
// previous default that records the bytes each file operation moved and the
// syncs it made. It sits below anything built on the default VFS, so it sees
// exactly what reaches the operating system.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace sqlacct_test {

class Recording_vfs {
public:
    Recording_vfs()
    {
        base = sqlite3_vfs_find(nullptr);
        vfs = *base;
        vfs.zName = "recording";
        vfs.pNext = nullptr;
        vfs.pAppData = this;
        vfs.xOpen = open;
        active() = this;
        if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) {
            throw std::runtime_error("cannot register the recording VFS");
        }
    }
    ~Recording_vfs()
    {
        sqlite3_vfs_unregister(&vfs);
        active() = nullptr;
    }
    Recording_vfs(const Recording_vfs&) = delete;
    Recording_vfs& operator=(const Recording_vfs&) = delete;

    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> syncs{0};
    std::atomic<int> last_sync_flags{0};

private:
    static Recording_vfs*& active()
    {
        static Recording_vfs* current = nullptr;
        return current;
    }

    // The file handle is the base VFS's own; only its method table is
    // swapped for a copy whose read, write and sync record first. The base
    // VFS uses a few tables (database files, journals), one copy each.
    static constexpr int kinds = 4;
    static const sqlite3_io_methods** originals()
    {
        static const sqlite3_io_methods* methods[kinds] = {};
        return methods;
    }
    static sqlite3_io_methods* copies()
    {
        static sqlite3_io_methods methods[kinds] = {};
        return methods;
    }
    static const sqlite3_io_methods& original(sqlite3_file* file)
    {
        for (int i = 0; i < kinds; ++i) {
            if (file->pMethods == &copies()[i]) {
                return *originals()[i];
            }
        }
        std::abort();
    }

    static int read_file(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        int const result = original(file).xRead(file, buffer, amount, offset);
        if (result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ) {
            active()->read += static_cast<std::uint64_t>(amount);
        }
        return result;
    }
    static int write_file(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
    {
        int const result = original(file).xWrite(file, buffer, amount, offset);
        if (result == SQLITE_OK) {
            active()->written += static_cast<std::uint64_t>(amount);
        }
        return result;
    }
    static int sync_file(sqlite3_file* file, int flags)
    {
        ++active()->syncs;
        active()->last_sync_flags = flags;
        return original(file).xSync(file, flags);
    }

    static int open(sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* out_flags)
    {
        auto* recorder = static_cast<Recording_vfs*>(self->pAppData);
        int const result = recorder->base->xOpen(recorder->base, name, file, flags, out_flags);
        if (file->pMethods != nullptr) {
            int slot = 0;
            while (slot < kinds && originals()[slot] != nullptr && originals()[slot] != file->pMethods) {
                ++slot;
            }
            if (slot == kinds) {
                std::abort(); // more kinds of files than expected
            }
            if (originals()[slot] == nullptr) {
                originals()[slot] = file->pMethods;
                copies()[slot] = *file->pMethods;
                copies()[slot].xRead = read_file;
                copies()[slot].xWrite = write_file;
                copies()[slot].xSync = sync_file;
            }
            file->pMethods = &copies()[slot];
        }
        return result;
    }

    sqlite3_vfs* base = nullptr;
    sqlite3_vfs vfs{};
};

} // namespace sqlacct_test
