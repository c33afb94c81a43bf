/*
 * Puts a counting layer between SQLite and its default VFS. The constructor fills a VFS table and
 * registers it; opening a file through it builds a wrapper handle whose method table forwards each
 * call to the default VFS's own handle, placed right behind the wrapper. Successful reads and
 * writes add to two atomic counters in the State, which the VFS and its open files reach by raw
 * pointer. The State therefore has to stay at one address and outlive those files, and the getters
 * take and clear the counters in one step.
 */
#include "sqlite_accounting_shim/sqlite_accounting_shim.h"

#include <sqlite3.h>

#include <stdexcept>

namespace sqlite_accounting_shim {

struct Sqlite_accounting_shim::State {
    // SQLite keeps the address of this table while it is registered, so the State is held on the
    // heap and never moved.
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    // Backs vfs.zName, so it must not change while the VFS is registered.
    std::string name;
    bool safe_append = false;
    // Files on different connections and threads add to the same counters. No other data is
    // published through them, so relaxed ordering is enough.
    std::atomic<std::uint64_t> read_bytes{0};
    std::atomic<std::uint64_t> written_bytes{0};
};

namespace {

using State = Sqlite_accounting_shim::State;

// The file handle SQLite allocates for us; the default VFS's own handle
// follows it in the same allocation.
struct Shim_file {
    // Must stay the first member: SQLite sees only a sqlite3_file*, and shim() casts that same
    // address back to the wrapper.
    sqlite3_file base;
    State* state;
    sqlite3_file* real;
};

// pAppData is set to the owning State by the constructor, which is how the C callbacks find their
// way back to it.
State& state_of(sqlite3_vfs* vfs) { return *static_cast<State*>(vfs->pAppData); }
sqlite3_vfs* base_of(sqlite3_vfs* vfs) { return state_of(vfs).base; }
Shim_file& shim(sqlite3_file* file) { return *reinterpret_cast<Shim_file*>(file); }
sqlite3_file* real(sqlite3_file* file) { return shim(file).real; }
const sqlite3_io_methods& real_methods(sqlite3_file* file) { return *real(file)->pMethods; }

// Closes the inner handle only. The wrapper owns no resources of its own, and SQLite frees the
// memory holding both.
int file_close(sqlite3_file* file) { return real_methods(file).xClose(real(file)); }

int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    int const result = real_methods(file).xRead(real(file), buffer, amount, offset);
    // A short read still moved the bytes the file had; SQLite zero-fills the rest.
    if (result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ) {
        shim(file).state->read_bytes.fetch_add(static_cast<std::uint64_t>(amount), std::memory_order_relaxed);
    }
    return result;
}

int file_write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    int const result = real_methods(file).xWrite(real(file), buffer, amount, offset);
    // A failed write adds nothing, even if part of it reached the file.
    if (result == SQLITE_OK) {
        shim(file).state->written_bytes.fetch_add(static_cast<std::uint64_t>(amount), std::memory_order_relaxed);
    }
    return result;
}

int file_truncate(sqlite3_file* file, sqlite3_int64 size) { return real_methods(file).xTruncate(real(file), size); }
int file_sync(sqlite3_file* file, int flags) { return real_methods(file).xSync(real(file), flags); }
int file_size(sqlite3_file* file, sqlite3_int64* size) { return real_methods(file).xFileSize(real(file), size); }
int file_lock(sqlite3_file* file, int level) { return real_methods(file).xLock(real(file), level); }
int file_unlock(sqlite3_file* file, int level) { return real_methods(file).xUnlock(real(file), level); }

int file_check_reserved_lock(sqlite3_file* file, int* out)
{
    return real_methods(file).xCheckReservedLock(real(file), out);
}

int file_control(sqlite3_file* file, int op, void* argument)
{
    return real_methods(file).xFileControl(real(file), op, argument);
}

int file_sector_size(sqlite3_file* file) { return real_methods(file).xSectorSize(real(file)); }

int file_device_characteristics(sqlite3_file* file)
{
    // The base's own flags are kept; the option can only add a bit, not clear one.
    int characteristics = real_methods(file).xDeviceCharacteristics(real(file));
    if (shim(file).state->safe_append) {
        characteristics |= SQLITE_IOCAP_SAFE_APPEND;
    }
    return characteristics;
}

int file_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    // The shared-memory entries exist from version 2 of the method table on. The version has to be
    // tested first, because a version 1 table may end before these fields.
    if (real_methods(file).iVersion < 2 || real_methods(file).xShmMap == nullptr) {
        return SQLITE_IOERR_SHMMAP;
    }
    return real_methods(file).xShmMap(real(file), region, size, extend, out);
}

int file_shm_lock(sqlite3_file* file, int offset, int count, int flags)
{
    if (real_methods(file).iVersion < 2 || real_methods(file).xShmLock == nullptr) {
        return SQLITE_IOERR_SHMLOCK;
    }
    return real_methods(file).xShmLock(real(file), offset, count, flags);
}

void file_shm_barrier(sqlite3_file* file)
{
    if (real_methods(file).iVersion >= 2 && real_methods(file).xShmBarrier != nullptr) {
        real_methods(file).xShmBarrier(real(file));
    }
}

int file_shm_unmap(sqlite3_file* file, int delete_flag)
{
    if (real_methods(file).iVersion < 2 || real_methods(file).xShmUnmap == nullptr) {
        // Without this method the base could not have mapped anything through file_shm_map, so
        // there is nothing to undo.
        return SQLITE_OK;
    }
    return real_methods(file).xShmUnmap(real(file), delete_flag);
}

// Memory-mapped reads would bypass xRead and escape the count; refusing the
// mapping makes SQLite fall back to xRead.
int file_fetch(sqlite3_file*, sqlite3_int64, int, void** out)
{
    *out = nullptr;
    return SQLITE_OK;
}

// file_fetch hands out no pointers, so there is nothing to release.
int file_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// The entries follow the member order of sqlite3_io_methods. Version 3 tells SQLite that the
// shared-memory and fetch entries are present, which is why each of them needs an answer even over
// an older base.
const sqlite3_io_methods shim_methods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

int vfs_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags)
{
    Shim_file& wrapper = shim(file);
    wrapper.state = &state_of(vfs);
    // The inner handle starts one Shim_file past the wrapper, in the extra room that szOsFile asks
    // for.
    wrapper.real = reinterpret_cast<sqlite3_file*>(&wrapper + 1);
    // Cleared first so that a base which fails before setting its methods leaves null here, and
    // the check after the open does not read an uninitialised pointer.
    wrapper.real->pMethods = nullptr;
    // The base gets its own VFS pointer, not the shim's, since it may look up its private data
    // through it.
    int const result = base_of(vfs)->xOpen(base_of(vfs), name, wrapper.real, flags, out_flags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open.
    wrapper.base.pMethods = wrapper.real->pMethods != nullptr ? &shim_methods : nullptr;
    return result;
}

int vfs_delete(sqlite3_vfs* vfs, const char* name, int sync_dir)
{
    return base_of(vfs)->xDelete(base_of(vfs), name, sync_dir);
}

int vfs_access(sqlite3_vfs* vfs, const char* name, int flags, int* out)
{
    return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
}

int vfs_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
}

void* vfs_dl_open(sqlite3_vfs* vfs, const char* name) { return base_of(vfs)->xDlOpen(base_of(vfs), name); }
void vfs_dl_error(sqlite3_vfs* vfs, int size, char* out) { base_of(vfs)->xDlError(base_of(vfs), size, out); }

void (*vfs_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void)
{
    return base_of(vfs)->xDlSym(base_of(vfs), handle, symbol);
}

void vfs_dl_close(sqlite3_vfs* vfs, void* handle) { base_of(vfs)->xDlClose(base_of(vfs), handle); }
int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) { return base_of(vfs)->xRandomness(base_of(vfs), size, out); }
int vfs_sleep(sqlite3_vfs* vfs, int microseconds) { return base_of(vfs)->xSleep(base_of(vfs), microseconds); }
int vfs_current_time(sqlite3_vfs* vfs, double* out) { return base_of(vfs)->xCurrentTime(base_of(vfs), out); }

int vfs_get_last_error(sqlite3_vfs* vfs, int size, char* out)
{
    return base_of(vfs)->xGetLastError != nullptr ? base_of(vfs)->xGetLastError(base_of(vfs), size, out) : 0;
}

int vfs_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    // The 64-bit clock exists only from version 2 of the VFS table on; an older base is asked for
    // fractional days instead.
    if (base_of(vfs)->iVersion >= 2 && base_of(vfs)->xCurrentTimeInt64 != nullptr) {
        return base_of(vfs)->xCurrentTimeInt64(base_of(vfs), out);
    }
    // xCurrentTime gives a Julian day number and the caller wants milliseconds. The Unix epoch,
    // day 2440587.5, becomes 2440587.5 * 86400000 = 210866760000000.
    double days = 0;
    int const result = base_of(vfs)->xCurrentTime(base_of(vfs), &days);
    *out = static_cast<sqlite3_int64>(days * 86400000.0);
    return result;
}

} // namespace

Sqlite_accounting_shim::Sqlite_accounting_shim(const std::string& name, int flags, bool safe_append)
    : state(std::make_unique<State>())
{
    if (flags != 0) {
        throw std::invalid_argument("Sqlite_accounting_shim: unsupported flags");
    }
    // Initialisation registers the built-in VFSes, so that there is a default to find.
    if (sqlite3_initialize() != SQLITE_OK) {
        throw std::runtime_error("Sqlite_accounting_shim: SQLite cannot be initialised");
    }
    // A null name asks for the current default. The choice is fixed here: a default registered
    // later does not change where this shim forwards.
    state->base = sqlite3_vfs_find(nullptr);
    if (state->base == nullptr) {
        throw std::runtime_error("Sqlite_accounting_shim: no default VFS");
    }
    // Two shims under one name would make SQLite pick either of them and
    // count one file's traffic for another.
    if (sqlite3_vfs_find(name.c_str()) != nullptr) {
        throw std::runtime_error("Sqlite_accounting_shim: VFS name already registered: " + name);
    }
    state->name = name;
    state->safe_append = safe_append;

    sqlite3_vfs& vfs = state->vfs;
    // Version 2 covers the fields up to xCurrentTimeInt64; the system-call overrides of version 3
    // are not offered.
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file. With a 24-byte wrapper and a 120-byte base handle
    // it would be 144, with the base handle at offset 24.
    vfs.szOsFile = static_cast<int>(sizeof(Shim_file)) + state->base->szOsFile;
    vfs.mxPathname = state->base->mxPathname;
    // Points into the State's copy, not the caller's string, which may be gone after construction.
    vfs.zName = state->name.c_str();
    vfs.pAppData = state.get();
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    vfs.xDlOpen = vfs_dl_open;
    vfs.xDlError = vfs_dl_error;
    vfs.xDlSym = vfs_dl_sym;
    vfs.xDlClose = vfs_dl_close;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = vfs_get_last_error;
    vfs.xCurrentTimeInt64 = vfs_current_time_int64;

    // The 0 keeps the existing default, so only connections that name this VFS are counted. If
    // registration fails, the throw frees the State through its unique_ptr.
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) {
        throw std::runtime_error("Sqlite_accounting_shim: cannot register VFS " + name);
    }
}

// Runs before the member State is destroyed, so SQLite drops the table while its memory is still
// valid.
Sqlite_accounting_shim::~Sqlite_accounting_shim() { sqlite3_vfs_unregister(&state->vfs); }

const std::string& Sqlite_accounting_shim::get_name() const noexcept { return state->name; }

std::uint64_t Sqlite_accounting_shim::get_and_reset_number_read_bytes() noexcept
{
    // The exchange reads and clears in one step, so bytes added by another thread land in this
    // result or the next and are not lost between the two.
    return state->read_bytes.exchange(0, std::memory_order_relaxed);
}

std::uint64_t Sqlite_accounting_shim::get_and_reset_number_written_bytes() noexcept
{
    return state->written_bytes.exchange(0, std::memory_order_relaxed);
}

} // namespace sqlite_accounting_shim
