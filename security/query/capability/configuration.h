#pragma once

// The INI reader (key=value lines, white space not significant, sections and
// comments skipped) and the capability query client's three settings.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "capquery_api.h"

namespace ini_file_reader {

using Settings = std::unordered_map<std::string, std::string>;

class CAPQUERY_API IniFileReaderIf {
public:
    virtual ~IniFileReaderIf() = default;
    // Lines read, or -1. An empty map collects every key; a filled one takes
    // the file's values for its own keys only, and only from a good file.
    virtual std::int64_t ReadIniFile(std::string path, std::shared_ptr<Settings> settings) = 0;
};

class CAPQUERY_API IniFileReader final : public IniFileReaderIf {
public:
    std::int64_t ReadIniFile(std::string path, std::shared_ptr<Settings> settings) override;
};

} // namespace ini_file_reader

namespace capability_query_if {

class CapabilityQueryConfig {
public:
    static constexpr const char* FILE_PATH = "/var/run/qlt/config/capability-query-if/capability-query.ini";

    explicit CapabilityQueryConfig(std::string path = FILE_PATH);
    void LoadConfiguration();
    std::string GetCapabilityQuerySocketName() const { return mSocketName; }
    int GetCapabilityQuerySocketTimeout() const { return mSocketTimeout; }
    int GetCapabilityQueryCacheSize() const { return mCacheSize; }

private:
    std::string mPath;
    std::string mSocketName = "ManMgrCapabilityQueryIf";
    int mSocketTimeout = 10000;
    int mCacheSize = 100;
    ini_file_reader::IniFileReader mReader;
};

} // namespace capability_query_if
