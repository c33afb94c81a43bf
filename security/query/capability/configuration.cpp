/*
 * Reads key=value settings from a text file and turns three of them into the client's socket name,
 * time-out and cache size. The reader takes the file line by line and gives up at the first
 * over-long line or non-ASCII byte. CapabilityQueryConfig hands it a map holding its own three
 * keys with empty values, so a value still empty afterwards means that the file gave nothing. A
 * missing or refused setting is logged and the member keeps the value it had.
 */
#include "configuration.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <regex>

#include "qlt_logging.h"

namespace ini_file_reader {

using qlt_logging::QLTLogging;

namespace {

constexpr std::size_t max_line_length = 1000;

enum class Line { read, too_long, end };

// The next line without its end, as std::getline gives it, but never more
// than `max_line_length` characters of it: a longer line is refused as soon
// as that is known, so a file (or a pipe) without line ends costs no more.
Line next_line(std::istream& in, std::string& line)
{
    line.clear();
    char c = 0;
    while (in.get(c)) {
        if (c == '\n') {
            return Line::read;
        }
        // Tested after the line end, so a line of exactly 1000 characters passes when its end
        // follows; character 1001 is what gets it refused.
        if (line.size() == max_line_length) {
            return Line::too_long;
        }
        line.push_back(c);
    }
    // A last line without a line end still counts, while a file that ends in a line end yields no
    // extra empty line.
    return line.empty() ? Line::end : Line::read;
}

} // namespace

std::int64_t IniFileReader::ReadIniFile(std::string path, std::shared_ptr<Settings> settings)
{
    const std::string prefix = "IniFileReader: ";
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        QLTLogging::LogError(prefix + "File is not open " + path);
        return -1;
    }
    // Pairs go straight into an empty map, but for a filled one into a local map that is copied
    // over only after the last line was read without error.
    const bool collect = settings->empty();
    Settings read;
    Settings& target = collect ? *settings : read;
    // Allocated once and never freed, so it stays usable while static objects are destroyed at
    // exit.
    static const std::regex& section = *new const std::regex("^\\[.*\\]");
    std::int64_t lines = 0;
    std::string line;
    for (Line status = next_line(file, line); status != Line::end; status = next_line(file, line)) {
        if (status == Line::too_long) {
            QLTLogging::LogError(prefix + "Incorrect format. Line too long.");
            QLTLogging::LogError(prefix + "Error reading file " + path);
            return -1;
        }
        for (const char c : line) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                QLTLogging::LogError(prefix + "Incorrect format. Non-ASCII character in file.");
                QLTLogging::LogError(prefix + "Error reading file " + path);
                return -1;
            }
        }
        // White space goes everywhere, inside values too: "a = b c" becomes "a=bc". This also
        // drops the carriage return of a CRLF line and lets an indented # start a comment.
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; });
        if (!line.empty() && line[0] != '#' && !std::regex_match(line, section)) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) {
                target.emplace(line, line);
            } else {
                // Only the first = splits, so "k=a=b" gives k the value "a=b". As emplace keeps an
                // existing entry, the first of two equal keys wins.
                target.emplace(line.substr(0, equals), line.substr(equals + 1));
            }
        }
        ++lines;
    }
    QLTLogging::LogDebug(prefix + "Settings read from file " + path);
    if (!collect) {
        for (auto& [key, value] : *settings) {
            if (const auto found = read.find(key); found != read.end()) {
                value = found->second;
            }
        }
    }
    return lines;
}

} // namespace ini_file_reader

namespace capability_query_if {

using qlt_logging::QLTLogEntry;
using qlt_logging::QLTLogging;

namespace {

// std::stoi's reading: leading white space and a sign, digits up to the first
// other character; false without digits or outside the int range.
bool to_int(const std::string& text, int& value)
{
    // strtol sets errno only on failure; an older ERANGE would otherwise be taken for this call's.
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

void take_int(const std::string& key, const std::string& text, int& value)
{
    // Empty means that the key is absent or has no value. Here and after a failed conversion,
    // value is left untouched.
    if (text.empty()) {
        QLTLogging::LogWarning(QLTLogEntry() << "Configuration parameter \"" << key
                                             << "\" not found from INI file. Using default: " << value);
        return;
    }
    if (!to_int(text, value)) {
        QLTLogging::LogError("Invalid configuration parameter value for " + key);
    }
}

} // namespace

CapabilityQueryConfig::CapabilityQueryConfig(std::string path) : mPath(std::move(path))
{
    LoadConfiguration();
}

void CapabilityQueryConfig::LoadConfiguration()
{
    auto settings = std::make_shared<ini_file_reader::Settings>(ini_file_reader::Settings{
        {"capability-query-socket-name", ""},
        {"capability-query-socket-timeout", ""},
        {"capability-query-cache-size", ""},
    });
    QLTLogging::LogInfo("Reading configuration file from " + mPath);
    // The result is not needed: after a failure the three values are still empty, and each setting
    // below falls back with a warning.
    mReader.ReadIniFile(mPath, settings);
    if (const auto& name = (*settings)["capability-query-socket-name"];
        !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        mSocketName = name;
    } else if (!name.empty()) {
        // A name, not a path: it must not lead out of the server's folder.
        QLTLogging::LogError("Invalid configuration parameter value for capability-query-socket-name");
    } else {
        QLTLogging::LogWarning(
            "Configuration parameter \"capability-query-socket-name\" not found from INI file. Using default: " +
            mSocketName);
    }
    take_int("capability-query-socket-timeout", (*settings)["capability-query-socket-timeout"], mSocketTimeout);
    take_int("capability-query-cache-size", (*settings)["capability-query-cache-size"], mCacheSize);
}

} // namespace capability_query_if
