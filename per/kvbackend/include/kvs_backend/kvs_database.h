#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ara::log {
class LogStream;
}

namespace kvs_backend {

// The daemon's view of one client's key-value storage: the database backend
// or the write cache in front of it. Keys compare as byte strings; values are
// opaque byte sequences.
class Kvs_database {
public:
    enum class status : std::uint8_t {
        Success = 0,
        NotFound = 1,
        ChecksumError = 2,
        GeneralError = 3,
        WriteLimitExceeded = 4,
    };

    using key_type = std::string;
    using value_type = std::vector<std::uint8_t>;
    using pair_type = std::tuple<std::string, std::vector<std::uint8_t>>;

    // Built once on first use and kept to process end.
    static const std::map<status, std::string>& get_status_map();

    virtual ~Kvs_database() = default;

    virtual std::vector<std::string> get_all_keys() = 0;
    virtual bool has_key(const std::string& key) = 0;
    // NotFound leaves `value` untouched.
    virtual status get_value(const std::string& key, std::vector<std::uint8_t>& value) = 0;
    virtual status set_value(const std::string& key, const std::vector<std::uint8_t>& value) = 0;
    virtual status set_values(const std::vector<std::tuple<std::string, std::vector<std::uint8_t>>>& pairs) = 0;
    virtual void remove_key(const std::string& key) = 0;
    virtual void remove_keys(const std::vector<std::string>& keys) = 0;
    virtual void remove_all_keys() = 0;
    virtual void sync_to_storage() = 0;
    virtual bool is_read_only() = 0;
    virtual status meta_get_value(const std::string& key, std::string& value) = 0;
    virtual status meta_set_value(const std::string& key, const std::string& value) = 0;
    virtual std::uint64_t bytes_left() = 0;
    virtual std::uint32_t data_size_to_be_written(const std::string& key, const std::vector<std::uint8_t>& value) = 0;

protected:
    Kvs_database() = default;
    Kvs_database(const Kvs_database&) = default;
    Kvs_database& operator=(const Kvs_database&) = default;
};

// Writes the status text; a value outside the table writes nothing.
ara::log::LogStream& operator<<(ara::log::LogStream& out, Kvs_database::status value);

} // namespace kvs_backend
