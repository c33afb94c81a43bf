#pragma once

// The query clients' logging facade on ara::log. Lines are dropped until a
// logger was made (InitLogging or CreateLogger) and when ara::log has their
// level off, so a client that logs a lot costs nothing when nobody listens.

#include <cstdint>
#include <memory>
#include <string>

namespace ara::log {
class Logger;
}

namespace qlt_logging {

enum class EQLTLogLevel : int { OFF = 0, FATAL = 1, ERROR = 2, WARNING = 3, INFO = 4, DEBUG = 5, VERBOSE = 6 };

class QLTLogEntry {
public:
    const std::string& Get() const { return mText; }
    void Clear() { mText.clear(); }
    QLTLogEntry& operator<<(const std::string& text);
    QLTLogEntry& operator<<(const char* text) { return *this << std::string(text); }
    QLTLogEntry& operator<<(std::uint8_t value);
    QLTLogEntry& operator<<(std::uint16_t value);
    QLTLogEntry& operator<<(int value);
    QLTLogEntry& operator<<(unsigned int value);
    QLTLogEntry& operator<<(long value);
    QLTLogEntry& insertAsHex(std::uint8_t value);

private:
    std::string mText;
};

class QLTLoggingIf {
public:
    virtual ~QLTLoggingIf() = default;
    virtual void InitLogging(const std::string& name, EQLTLogLevel level) = 0;
    virtual bool IsLoggingEnabled(EQLTLogLevel level) = 0;
    virtual void LogFatal(const std::string& text) = 0;
    virtual void LogError(const std::string& text) = 0;
    virtual void LogWarning(const std::string& text) = 0;
    virtual void LogInfo(const std::string& text) = 0;
    virtual void LogDebug(const std::string& text) = 0;
    virtual void LogVerbose(const std::string& text) = 0;
    virtual void CreateLogger(const std::string& name) = 0;
};

class QLTLogging {
public:
    static void InitLogging(const std::string& name);
    static void InitLogging(const std::string& name, EQLTLogLevel level);
    static void CreateLogger(const std::string& name);

    static void LogFatal(const std::string& text) { Log(EQLTLogLevel::FATAL, text); }
    static void LogError(const std::string& text) { Log(EQLTLogLevel::ERROR, text); }
    static void LogWarning(const std::string& text) { Log(EQLTLogLevel::WARNING, text); }
    static void LogInfo(const std::string& text) { Log(EQLTLogLevel::INFO, text); }
    static void LogDebug(const std::string& text) { Log(EQLTLogLevel::DEBUG, text); }
    static void LogVerbose(const std::string& text) { Log(EQLTLogLevel::VERBOSE, text); }
    static void LogFatal(const QLTLogEntry& entry) { LogFatal(entry.Get()); }
    static void LogError(const QLTLogEntry& entry) { LogError(entry.Get()); }
    static void LogWarning(const QLTLogEntry& entry) { LogWarning(entry.Get()); }
    static void LogInfo(const QLTLogEntry& entry) { LogInfo(entry.Get()); }
    static void LogDebug(const QLTLogEntry& entry) { LogDebug(entry.Get()); }
    static void LogVerbose(const QLTLogEntry& entry) { LogVerbose(entry.Get()); }

    // The library's back-end, made at load and never destroyed: the
    // library's threads and the application's may still log while exit()
    // destroys the statics.
    static QLTLoggingIf* const mImpl;

private:
    static void Log(EQLTLogLevel level, const std::string& text);
};

// Puts "<name>: " in front of a component's lines.
class QLTSubLogger {
public:
    explicit QLTSubLogger(const std::string& name) : mPrefix(name + ": ") {}
    QLTLogEntry SubEntry() const
    {
        QLTLogEntry entry;
        entry << mPrefix;
        return entry;
    }
    std::string SubLog(const std::string& text) const { return mPrefix + text; }

private:
    std::string mPrefix;
};

// ara::log's level for a facade level; above VERBOSE is DEBUG, below OFF FATAL.
int ConvertLogLevel(int level);

} // namespace qlt_logging
