#include "kvs_backend/client_names.h"

namespace kvs_backend {

namespace {

// Leaves room for SQLite's "-journal"/"-wal" suffixes within a 255-byte name.
constexpr std::size_t longest_name = 100;

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_';
}

bool is_valid_name(const std::string& name)
{
    if (name.empty() || name.size() > longest_name || name.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : name) {
        if (!is_name_character(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool is_valid_client_name_pair(const std::string& application_id, const std::string& port_name)
{
    return is_valid_name(application_id) && is_valid_name(port_name);
}

std::string database_file_name(const std::string& application_id, const std::string& port_name)
{
    std::string name = application_id;
    // '~' is not a name character, so an escaped id never equals another id.
    for (char& c : name) {
        if (c == '_') {
            c = '~';
        }
    }
    return name + "_" + port_name;
}

} // namespace kvs_backend
