#pragma once

#include <string>

namespace ara::per {

// Makes the data of an already flushed file durable; failures are logged as
// warnings, never raised.
void sync_file_data(const std::string& path);

} // namespace ara::per
