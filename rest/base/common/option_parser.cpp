/*
 * Splits a command line into tokens and options once, in the constructor; the look-ups then scan
 * the options in order. Tokens starting with a dash are options, with a value after "=" or in the
 * next token.
 */
#include "ara/rest/util/option_parser.h"

namespace ara::rest::util {

OptionParser::OptionParser(int argc, const char* const* argv)
    : m_tokens(StdAllocator<std::string>(GetDefaultAllocator())), m_options(StdAllocator<Option>(GetDefaultAllocator()))
{
    for (int i = 0; i < argc; ++i) {
        m_tokens.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    for (std::size_t i = 0; i < m_tokens.size(); ++i) {
        const std::string& argument = m_tokens[i];
        if (argument.empty() || argument[0] != '-') {
            continue;
        }
        const std::string name = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (name.empty()) {
            continue;
        }
        const std::size_t equals = name.find('=');
        if (equals != std::string::npos) {
            m_options.emplace_back(name.substr(0, equals), name.substr(equals + 1));
            continue;
        }
        std::string value;
        // The value token is not skipped: it has no leading dash, so the next round passes over
        // it.
        if (i + 1 < m_tokens.size() && !m_tokens[i + 1].starts_with('-')) {
            value = m_tokens[i + 1];
        }
        m_options.emplace_back(name, std::move(value));
    }
}

// Of repeated keys the first wins. The pointer is into m_options and lasts no longer than the
// parser.
const Option* OptionParser::GetOption(const std::string& key) const
{
    for (const Option& option : m_options) {
        if (option.GetKey() == key) {
            return &option;
        }
    }
    return nullptr;
}

bool OptionParser::HasOptionWithValue(const std::string& key) const
{
    const Option* option = GetOption(key);
    return option != nullptr && option->HasValue();
}

} // namespace ara::rest::util
