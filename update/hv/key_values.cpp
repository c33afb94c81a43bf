/*
 * Splits a stream into records and keeps them in a map that lookups leave unchanged.
 */
#include "hv/key_values.h"

namespace ara::ucm::hv {

Key_values parse_key_values(std::istream& in, char separator, char delimiter)
{
    Key_values values;
    std::string record;
    while (std::getline(in, record, delimiter)) {
        // For "PARTNAME=upd:cmd" the position is 8: eight characters of key, then the value behind
        // the separator.
        const auto at = record.find(separator);
        if (at == std::string::npos) {
            values[record] = "true";
        } else {
            values[record.substr(0, at)] = record.substr(at + 1);
        }
    }
    return values;
}

bool has_key(const Key_values& values, const std::string& key)
{
    return values.contains(key);
}

std::string get_value(const Key_values& values, const std::string& key)
{
    // Indexing with [] would insert missing keys and is not possible on a const map.
    const auto found = values.find(key);
    return found == values.end() ? std::string{} : found->second;
}

} // namespace ara::ucm::hv
