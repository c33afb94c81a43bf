/*
 * Builds, parses, stores and writes the configuration option, a run of items that each carry a
 * leading length byte and are closed by a zero byte. An option comes from raw bytes, from
 * key/value pairs or from a stream; all three end with the same state, the byte string and the
 * pairs it spells. The option classes are thin handles over the Pimpl, which does the checks and
 * reports failure by false or by staying invalid, while the value constructors turn a refusal into
 * an exception. The length field counts the reserved byte, the items and the closing zero, so it
 * is always converted by one or two.
 */
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"

#include "DataLayer/ByteIO.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Pimpl.h"
#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <memory>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::OptionKeywords;
using sfw_discovery::hex;

// Checks one item without its length byte. A leading "=" is refused, so equalsAt == 0 can only
// mean that there is none: "a=b" gives 1, "a" gives 0, and "a=b=c" is refused. A null or empty
// item passes, so callers that need content test for it themselves.
bool SOME_IP_SD_Option_Configuration_Pimpl::isValidSubstring(const uint8_t* item, size_t n, size_t& equalsAt)
{
    equalsAt = 0;
    if (item == nullptr || n == 0) {
        return true;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = item[i];
        if (c == 0) {
            SD_DEBUG("isValidSubstring: given string is '0' terminated!");
            return false;
        }
        if (c < 0x20 || c > 0x7E) {
            SD_DEBUG("isValidSubstring: given string contains out-of-range character '" << char(c) << "' = 0x" << hex(c)
                                                                                        << " [0x20,0x7e]!");
            return false;
        }
        if (i == 0 && (c == ' ' || c == '=')) {
            SD_DEBUG("isValidSubstring: given string starts with forbidden character '" << char(c) << "' = 0x" << hex(c)
                                                                                        << "!");
            return false;
        }
        if (i > 0 && c == '=') {
            if (equalsAt != 0) {
                SD_DEBUG("isValidSubstring: given string contains at least two '=' signs, first at "
                         << equalsAt << ", second at " << i << "!");
                return false;
            }
            equalsAt = i;
        }
    }
    return true;
}

// Stores the string once and adds the closing zero byte. The input need not be terminated here,
// since n + 1 zeroed bytes are set up and only n are overwritten.
bool SOME_IP_SD_Option_Configuration_Pimpl::copyConfigurationString(const uint8_t* string, size_t n)
{
    if (m_hasString) {
        SD_WARNING("copyConfigurationString: failed to set, m_configurationString is not a nullptr!");
        return false;
    }
    // The length field will hold n + 2 (reserved byte, items, closing zero) and is 16 bits wide,
    // so n = 65533 still fits and 65534 is refused.
    if (n + 2 > 0xFFFF) {
        SD_ERROR("copyConfigurationString: generated Configuration-string is too long, length of '"
            << (n + 1) << "' exceeds Option length field!");
        return false;
    }
    // The length field is the option handle's to set (setLength), once the
    // string is stored: see the value constructors.
    m_configurationString.assign(n + 1, 0);
    std::copy(string, string + n, m_configurationString.begin());
    m_hasString = true;
    return true;
}

// Splits the string into items and files each one as a pair. The caller must provide n + 1
// readable bytes, as string[n] is read to find the closing zero; n itself does not count it. With
// n = 4 and the bytes 3 'a' '=' 'b' 0, the one item is "a=b", the pair is a and b, and p ends at
// 4. With n = 0 the result is a stored but empty string and no pairs.
bool SOME_IP_SD_Option_Configuration_Pimpl::initFromString(const uint8_t* string, size_t n)
{
    if (string == nullptr) {
        SD_ERROR("initFromString: Option cannot be initialised with nullptr!");
        return false;
    }
    // True when deserialise() calls with the buffer it has just stored. That buffer must not count
    // as an earlier initialisation, and it needs no second copy at the end.
    const bool own = m_hasString && string == m_configurationString.data();
    if (!m_configurationPairs.empty() || (m_hasString && !own)) {
        SD_ERROR("initFromString: Option is already initialised!");
        return false;
    }
    // A zero in the last counted byte means that the caller included the terminator in n, so the
    // length is refused as wrong.
    if (string[n] != 0 || (n > 0 && string[n - 1] == 0)) {
        SD_DEBUG("initFromString: input string not 0-terminated or length mismatch!");
        return false;
    }
    size_t p = 0;
    while (p < n) {
        const size_t length = string[p];
        // An empty item inside the string would read as the terminator.
        if (length == 0 || p + 1 + length > n) {
            SD_DEBUG("initFromString: input string substring lengths don't add up to given overall length!");
            return false;
        }
        const uint8_t* item = string + p + 1;
        const std::string text(reinterpret_cast<const char*>(item), length);
        size_t equalsAt = 0;
        if (!isValidSubstring(item, length, equalsAt)) {
            SD_DEBUG("initFromString: found invalid substring: '" << text << "'!");
            return false;
        }
        // Text without "=" becomes a key with an empty value, the form that initFromPairs() writes
        // for such a pair.
        if (equalsAt != 0) {
            m_configurationPairs.emplace(text.substr(0, equalsAt), text.substr(equalsAt + 1));
        } else if (text == OptionKeywords::NonSOME_IP_ServiceName) {
            SD_DEBUG("initFromString: Error while parsing input string, keyword '"
                     << OptionKeywords::NonSOME_IP_ServiceName << "' is not allowed to be empty!");
            return false;
        } else {
            m_configurationPairs.emplace(text, std::string());
        }
        p += length + 1;
    }
    // The string is stored only after every item has passed, so a refused input leaves no copied
    // string behind.
    return own ? true : copyConfigurationString(string, n);
}

// Builds the byte string from the pairs, one item for each. The key "version" with the value "1"
// gives 7 + 1 + 1 = 9, so the item is the byte 9 followed by "version=1". Without any pairs the
// string is empty and just the closing zero is stored.
bool SOME_IP_SD_Option_Configuration_Pimpl::initFromPairs(const ConfigurationPairs& pairs)
{
    if (m_hasString || !m_configurationPairs.empty()) {
        SD_ERROR("initFromPairs: Option is already initialised!");
        return false;
    }
    std::string built;
    for (const auto& pair : pairs) {
        const std::string& key = pair.first;
        const std::string& value = pair.second;
        size_t equalsAt = 0;
        // A "=" inside the key would move the split when the item is read back, hence the demand
        // that equalsAt stays 0. The same test on the value keeps the item to a single "=", which
        // is all isValidSubstring() accepts.
        if (key.empty() || key.size() > 255
            || !isValidSubstring(reinterpret_cast<const uint8_t*>(key.data()), key.size(), equalsAt) || equalsAt != 0) {
            SD_ERROR("initFromPairs: invalid Configuration-key detected: '" << key << "'!");
            return false;
        }
        if (!value.empty()
            && (value.size() > 255
                || !isValidSubstring(reinterpret_cast<const uint8_t*>(value.data()), value.size(), equalsAt)
                || equalsAt != 0)) {
            SD_ERROR("initFromPairs: invalid Configuration-value detected: '" << value << "'!");
            return false;
        }
        // Key and value may each pass the 255 limit and still be too long together: 200 + 1 + 100
        // = 301 does not fit the one length byte.
        const size_t itemLength = key.size() + (value.empty() ? 0 : 1 + value.size());
        if (itemLength > 255) {
            SD_ERROR("initFromPairs: detected too long Configuration-pair, length of '"
                << itemLength << "' exceeds per substring length field!");
            return false;
        }
        built.push_back(static_cast<char>(itemLength));
        built += key;
        if (!value.empty()) {
            built += "=" + value;
        }
    }
    if (!copyConfigurationString(reinterpret_cast<const uint8_t*>(built.data()), built.size())) {
        return false;
    }
    // Set last, so that a refused pair or an overlong string leaves the option without pairs and
    // without a string.
    m_configurationPairs = pairs;
    return true;
}

// Renders the stored bytes for reading, with lengths in brackets: "[9]version=1[0]". It must cope
// with strings that failed to parse, because deserialise() stores the bytes before it parses them.
std::string SOME_IP_SD_Option_Configuration_Pimpl::prettyPrintConfigString() const
{
    std::string text;
    if (!m_hasString) {
        return text;
    }
    const std::vector<uint8_t>& s = m_configurationString;
    const size_t n = s.size() - 1;
    size_t p = 0;
    while (p < s.size() && s[p] != 0 && p < n) {
        const size_t length = s[p];
        // A length byte may claim more than is stored, so the text is cut at the end of the
        // buffer. p can then land beyond the end, which is why it is compared with the size again
        // after the loop.
        const size_t available = std::min(length, s.size() - p - 1);
        text += "[" + std::to_string(length) + "]";
        text.append(reinterpret_cast<const char*>(s.data() + p + 1), available);
        p += length + 1;
    }
    if (p < s.size() && s[p] == 0) {
        text += "[0]";
    }
    return text;
}

std::ostream& SOME_IP_SD_Option_Configuration_Pimpl::serialise(std::ostream& out) const
{
    SOME_IP_SD_Option_Pimpl::serialise(out);
    // Taken after the common header, so the count below covers only the string and its closing
    // zero.
    const std::streampos start = out.tellp();
    const size_t n = m_length >= 2 ? m_length - 2 : 0;
    // The string goes out only when it agrees with the length field. Otherwise just the closing
    // zero is written, and the size check below logs any difference.
    if (m_hasString && m_configurationString.size() == n + 1) {
        out.write(reinterpret_cast<const char*>(m_configurationString.data()), std::streamsize(n));
    }
    out.put('\0');
    const std::streamoff expected = std::streamoff(m_length) - 1;
    const std::streamoff written = sfw_discovery::written(out, start, expected);
    if (written != expected) {
        SD_ERROR("SOME_IP_SD_Option_Configuration size=" << expected << ", but " << written
                                                          << " written by serialisation!");
    }
    return out;
}

// Reads the payload that m_length announces and parses it. The option becomes valid only if the
// size matches and every item parses. The result counts the string and closing byte, not the
// reserved byte and not bytes that were skipped.
std::streamsize SOME_IP_SD_Option_Configuration_Pimpl::deserialise(std::istream& in)
{
    SOME_IP_SD_Option_Pimpl::deserialise(in);
    // Without this check a length of 1 would turn m_length - 2 into a huge size_t and ask for a
    // buffer of that size.
    if (m_length < 2) {
        SD_DEBUG("SOME_IP_SD_Configuration_Option string length '" << uint16_t(m_length - 2)
                                                                   << "' found during deserialisation, exceeds length "
                                                                      "field of Option!");
        return 0;
    }
    const size_t n = m_length - 2;
    std::vector<uint8_t> buffer(n + 1, 0);
    size_t got = 0;
    while (got < n) {
        // Peeking leaves a zero byte in the stream, so it is read below as the closing byte and
        // counted once.
        const int next = in.peek();
        if (next == std::char_traits<char>::eof() || next == 0) {
            break;
        }
        buffer[got++] = static_cast<uint8_t>(in.get());
    }
    uint8_t closing = 0;
    const std::streamsize read = std::streamsize(got) + sfw_discovery::readBE(in, closing);
    if (read + 1 == std::streamsize(m_length)) {
        m_configurationString.swap(buffer);
        // Must be set before the parse, as initFromString() recognises its own buffer by this flag
        // and the data pointer.
        m_hasString = true;
        if (initFromString(m_configurationString.data(), n)) {
            m_valid = true;
        } else {
            SD_DEBUG("SOME_IP_SD_Configuration_Option failed to parse Configuration during deserialisation!");
        }
    } else {
        SD_DEBUG("SOME_IP_SD_Configuration_Option size=" << (m_length - 1) << ", but " << read
                                                         << " read by deserialisation!");
        if (in) {
            // Moves past the rest of the payload so that the stream stands at its end. With
            // m_length 12 and a zero after 4 bytes, 5 bytes are read and 12 - 5 - 1 = 6 are
            // skipped.
            sfw_discovery::skip(in, std::streamsize(m_length) - read - 1);
        }
    }
    return read;
}

// Makes an empty option for operator>> to fill, with the length already read by the caller. It
// stays invalid until that read succeeds.
SOME_IP_SD_Option_Configuration::SOME_IP_SD_Option_Configuration(uint16_t length)
    : SOME_IP_SD_Option(new SOME_IP_SD_Option_Configuration_Pimpl(length))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_Configuration_Pimpl*>(m_implementation))
{
    m_implementation->m_valid = false;
}

namespace {

// Runs before the base class is constructed, so the check can still throw. The unique_ptr frees
// the half-built object in that case; release() hands it to the base constructor. The length 2 is
// that of an empty string and is replaced by setStoredLength().
SOME_IP_SD_Option_Configuration_Pimpl* fromString(const uint8_t* string, uint16_t length)
{
    std::unique_ptr<SOME_IP_SD_Option_Configuration_Pimpl> impl(new SOME_IP_SD_Option_Configuration_Pimpl(2));
    if (!impl->initFromString(string, length)) {
        throw Poco::Exception("String Configuration-Option data invalid!");
    }
    return impl.release();
}

SOME_IP_SD_Option_Configuration_Pimpl* fromPairs(const ConfigurationPairs& pairs)
{
    std::unique_ptr<SOME_IP_SD_Option_Configuration_Pimpl> impl(new SOME_IP_SD_Option_Configuration_Pimpl(2));
    if (!impl->initFromPairs(pairs)) {
        throw Poco::Exception("Pair Configuration-Option data invalid!");
    }
    return impl.release();
}

}  // namespace

SOME_IP_SD_Option_Configuration::SOME_IP_SD_Option_Configuration(const uint8_t* string, uint16_t length)
    : SOME_IP_SD_Option(fromString(string, length))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_Configuration_Pimpl*>(m_implementation))
{
    setStoredLength();
}

SOME_IP_SD_Option_Configuration::SOME_IP_SD_Option_Configuration(const ConfigurationPairs& pairs)
    : SOME_IP_SD_Option(fromPairs(pairs))
    , m_thisImplementation(static_cast<SOME_IP_SD_Option_Configuration_Pimpl*>(m_implementation))
{
    setStoredLength();
}

// For "version=1" the buffer holds 1 + 9 + 1 = 11 bytes and the field becomes 12.
void SOME_IP_SD_Option_Configuration::setStoredLength() const
{
    // The stored buffer is the string and its closing zero byte; the field
    // adds the reserved byte. Storing refused anything above 0xFFFF.
    setLength(static_cast<uint16_t>(m_thisImplementation->m_configurationString.size() + 1));
}

// The pointer leads into the option's own buffer, so it must not outlive the option or a later
// read into it. It is null while no string is stored.
const uint8_t* SOME_IP_SD_Option_Configuration::getConfigurationString() const
{
    return m_thisImplementation->m_hasString ? m_thisImplementation->m_configurationString.data() : nullptr;
}

// Counts the items with their length bytes but without the closing zero: a length field of 12
// gives 10.
uint16_t SOME_IP_SD_Option_Configuration::getConfigurationStringLength() const
{
    return uint16_t(m_implementation->m_length - 2);
}

ConfigurationPairs SOME_IP_SD_Option_Configuration::getConfigurationPairs() const
{
    return m_thisImplementation->m_configurationPairs;
}

void SOME_IP_SD_Option_Configuration::getAllValues(const std::string& key, ConfigurationValues& values) const
{
    extractAllValues(m_thisImplementation->m_configurationPairs, key, values);
}

// Appends to values without clearing it, so results of several calls can be gathered in one list.
// An unknown key adds nothing.
void SOME_IP_SD_Option_Configuration::extractAllValues(
    const ConfigurationPairs& pairs, const std::string& key, ConfigurationValues& values)
{
    const auto range = pairs.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        values.push_back(it->second);
    }
}

// The order of the pairs decides which match comes first, not the order of the accepted values.
// The iterator belongs to the caller's pairs, which must outlive it; pairs.end() means no match.
ConfigurationPairs::const_iterator SOME_IP_SD_Option_Configuration::findFirstPair(
    const ConfigurationPairs& pairs, const std::string& key, const ConfigurationValues& accepted)
{
    const auto range = pairs.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (std::find(accepted.begin(), accepted.end(), it->second) != accepted.end()) {
            return it;
        }
    }
    return pairs.end();
}

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_Configuration& option)
{
    return option.m_thisImplementation->serialise(out);
}

// The byte count is dropped here, so success shows in the option's valid flag rather than in this
// result.
std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_Configuration& option)
{
    option.m_thisImplementation->deserialise(in);
    return in;
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
