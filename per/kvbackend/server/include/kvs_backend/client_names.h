#pragma once

#include <string>

namespace kvs_backend {

// Whether an application id and port name may name a database file inside
// the database directory: both non-empty and short, only letters, digits,
// '.', '-' and '_' (no path separator, no "..").
bool is_valid_client_name_pair(const std::string& application_id, const std::string& port_name);

// The database file name of a valid pair: "<application id>_<port name>",
// with every '_' of the application id written as '~'. The separator is then
// the first '_' of the name, so no two pairs share a file, and ids without
// '_' keep the name their databases always had.
std::string database_file_name(const std::string& application_id, const std::string& port_name);

} // namespace kvs_backend
