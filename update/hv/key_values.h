#pragma once

// Records of "key<separator>value" split at a delimiter: the kernel command
// line (blank-separated) and the sysfs "uevent" files (one per line).

#include <istream>
#include <map>
#include <string>

namespace ara::ucm::hv {

using Key_values = std::map<std::string, std::string>;

// A record without the separator is a flag: its value is "true". Later
// records replace earlier ones; nothing is trimmed.
Key_values parse_key_values(std::istream& in, char separator, char delimiter);
bool has_key(const Key_values& values, const std::string& key);
// The value, or an empty text when the key is absent.
std::string get_value(const Key_values& values, const std::string& key);

} // namespace ara::ucm::hv
