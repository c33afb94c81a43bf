/*
 * Carries the facade's static calls to one back-end object, which writes them to ara::log. A line
 * goes through Log, which asks the back-end whether its level is on and then picks the method for
 * that level; emit streams the text to the logger. That logger pointer is the shared state: a
 * mutex guards it, and it stays null until CreateLogger or InitLogging runs. Entries gather their
 * text through snprintf before any of this, so they format even when the line is then dropped.
 */
#include "qlt_logging.h"

#include <cstdio>
#include <mutex>

#include "ara/log/logger.h"
#include "ara/log/logging.h"

namespace qlt_logging {
namespace {

ara::log::LogLevel to_ara(EQLTLogLevel level)
{
    // ConvertLogLevel bounds the number first, so the cast yields a value from 0 to 6 whatever the
    // caller cast into the enum.
    return static_cast<ara::log::LogLevel>(ConvertLogLevel(static_cast<int>(level)));
}

template <typename... Args>
std::string format(const char* pattern, Args... values)
{
    // Room for the longest value formatted here, a 64-bit minimum long of 20 characters and its
    // closing zero.
    char text[32];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

class QLTLoggingAralogImpl final : public QLTLoggingIf {
public:
    void InitLogging(const std::string& name, EQLTLogLevel level) override
    {
        ara::log::InitLogging("QLT", "Tarvelune", to_ara(level), static_cast<ara::log::LogMode>(1), "");
        CreateLogger(name);
    }
    bool IsLoggingEnabled(EQLTLogLevel level) override
    {
        auto* logger = current();
        return logger != nullptr && logger->IsLogEnabled(to_ara(level));
    }
    void LogFatal(const std::string& text) override { emit(ara::log::LogLevel::kFatal, text); }
    void LogError(const std::string& text) override { emit(ara::log::LogLevel::kError, text); }
    void LogWarning(const std::string& text) override { emit(ara::log::LogLevel::kWarn, text); }
    void LogInfo(const std::string& text) override { emit(ara::log::LogLevel::kInfo, text); }
    void LogDebug(const std::string& text) override { emit(ara::log::LogLevel::kDebug, text); }
    void LogVerbose(const std::string& text) override { emit(ara::log::LogLevel::kVerbose, text); }
    void CreateLogger(const std::string& name) override
    {
        std::lock_guard lock(mMutex);
        // ara::log owns the logger; this keeps its address. A second InitLogging still passes its
        // level to ara::log but keeps the first logger.
        if (mLogger == nullptr) {
            mLogger = &ara::log::CreateLogger(name, "QLT Component");
        }
    }

private:
    // Holds the lock just for the copy of the pointer, so threads do not queue here behind one
    // another while ara::log writes.
    ara::log::Logger* current()
    {
        std::lock_guard lock(mMutex);
        return mLogger;
    }
    void emit(ara::log::LogLevel level, const std::string& text)
    {
        if (auto* logger = current()) {
            ara::log::LogStream(level, *logger) << text.c_str();
        }
    }

    std::mutex mMutex;
    ara::log::Logger* mLogger = nullptr;
};

} // namespace

QLTLoggingIf* const QLTLogging::mImpl = new QLTLoggingAralogImpl();

int ConvertLogLevel(int level)
{
    if (level < 0) {
        return 1;
    }
    return level > 6 ? 5 : level;
}

void QLTLogging::InitLogging(const std::string& name)
{
    InitLogging(name, EQLTLogLevel::DEBUG);
}

void QLTLogging::InitLogging(const std::string& name, EQLTLogLevel level)
{
    // Null while a static initialiser that runs before mImpl's own calls in here; such calls do
    // nothing.
    if (mImpl) {
        mImpl->InitLogging(name, level);
    }
}

void QLTLogging::CreateLogger(const std::string& name)
{
    if (mImpl) {
        mImpl->CreateLogger(name);
    }
}

void QLTLogging::Log(EQLTLogLevel level, const std::string& text)
{
    if (!mImpl || !mImpl->IsLoggingEnabled(level)) {
        return;
    }
    switch (level) {
    case EQLTLogLevel::FATAL:
        mImpl->LogFatal(text);
        break;
    case EQLTLogLevel::ERROR:
        mImpl->LogError(text);
        break;
    case EQLTLogLevel::WARNING:
        mImpl->LogWarning(text);
        break;
    case EQLTLogLevel::INFO:
        mImpl->LogInfo(text);
        break;
    case EQLTLogLevel::DEBUG:
        mImpl->LogDebug(text);
        break;
    default:
        mImpl->LogVerbose(text);
        break;
    }
}

QLTLogEntry& QLTLogEntry::operator<<(const std::string& text)
{
    mText += text;
    return *this;
}

QLTLogEntry& QLTLogEntry::operator<<(std::uint8_t value)
{
    // %u takes an unsigned int, hence the cast; 7 is appended as the digit 7, not as a character
    // code.
    mText += format("%u", static_cast<unsigned>(value));
    return *this;
}

QLTLogEntry& QLTLogEntry::operator<<(std::uint16_t value)
{
    mText += format("%u", static_cast<unsigned>(value));
    return *this;
}

QLTLogEntry& QLTLogEntry::operator<<(int value)
{
    mText += format("%d", value);
    return *this;
}

QLTLogEntry& QLTLogEntry::operator<<(unsigned int value)
{
    mText += format("%lu", static_cast<unsigned long>(value));
    return *this;
}

QLTLogEntry& QLTLogEntry::operator<<(long value)
{
    mText += format("%ld", value);
    return *this;
}

QLTLogEntry& QLTLogEntry::insertAsHex(std::uint8_t value)
{
    mText += format("0x%x", static_cast<unsigned>(value));
    return *this;
}

} // namespace qlt_logging
