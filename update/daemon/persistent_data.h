#pragma once

// The update data that outlives a run: the last session id handed out and
// the primary data path of a running installation, kept in "ucm_data.json".

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace ara::ucm {

// Opens and parses one JSON document; "Failed to open JSON file " + path when
// the file cannot be opened, the JSON library's error when it is not JSON.
nlohmann::json load_json_file(const std::string& path);

// The number rule of the configuration: integers keep their low 32 bits,
// a floating-point value is truncated and saturated, a boolean is 0 or 1.
std::uint32_t to_u32(const nlohmann::json& value);

class Persistent_data {
public:
    explicit Persistent_data(std::string path);

    std::uint32_t get_session_id() const;
    void set_session_id(std::uint32_t id);
    std::string get_primary_data_path() const;
    void set_primary_data_path(const std::string& path);
    // Each setter stores its value and saves; the file replaced keeps its
    // owner, group and permission bits. A failed write keeps the values in
    // memory and is logged at error level, once until a write succeeds
    // again.
    void save() const;

private:
    struct Save_outcome {
        // Empty when the file was replaced, otherwise what failed.
        std::string problem;
        // The write failed where the last one succeeded, or the other way.
        bool changed = false;
    };
    Save_outcome save_locked() const;
    std::string write_locked() const;
    void report(const Save_outcome& outcome) const;

    std::string path;
    std::uint32_t session_id = 0;
    std::string primary_data_path;
    // The last write failed (under the lock).
    mutable bool failing = false;
    mutable std::mutex lock;
};

} // namespace ara::ucm
