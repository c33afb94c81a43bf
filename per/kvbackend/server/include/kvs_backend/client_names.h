#pragma once

#include <string>

namespace kvs_backend {

// Whether an application id and port name may name a database file
// "<application id>_<port name>" inside the database directory: both
// non-empty and short, only letters, digits, '.', '-' and '_' (no path
// separator, no ".."), and no '_' in the application id, so that no two
// different pairs share one file name.
bool is_valid_client_name_pair(const std::string& application_id, const std::string& port_name);

}  // namespace kvs_backend
