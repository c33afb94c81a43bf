#pragma once

// A reader of command-line arguments: "-k", "--key", "--key=value" and
// "--key value" (the next argument is the value when it does not begin
// with "-"; it stays a token of its own).

#include <string>
#include <vector>

#include "ara/rest/allocator.h"

namespace ara::rest::util {

class Option {
public:
    Option(std::string key, std::string value) : m_key(std::move(key)), m_value(std::move(value)) {}
    std::string GetKey() const { return m_key; }
    std::string GetValue() const { return m_value; }
    bool HasValue() const { return !m_value.empty(); }

private:
    std::string m_key;
    std::string m_value;
};

class OptionParser {
public:
    using Tokens = std::vector<std::string, StdAllocator<std::string>>;
    using Options = std::vector<Option, StdAllocator<Option>>;

    OptionParser(int argc, const char* const* argv);

    Tokens GetTokens() const { return m_tokens; }
    Options GetOptions() const { return m_options; }
    bool HasOption(const std::string& key) const { return GetOption(key) != nullptr; }
    // The first option with this key, or null.
    const Option* GetOption(const std::string& key) const;
    bool HasOptionWithValue(const std::string& key) const;

private:
    Tokens m_tokens;
    Options m_options;
};

} // namespace ara::rest::util
