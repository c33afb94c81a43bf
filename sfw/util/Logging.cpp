#include "sfw/util/Logging.h"

#include "Log/OEMLogOutputChannel.h"
#include "LogLine.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <iomanip>

namespace Logging {

namespace {

Poco::AutoPtr<Poco::Logger> customLogger;
Poco::AutoPtr<CompoundLogChannel> compoundChannel;
Poco::Message::Priority currentUsedLogLevel = Poco::Message::PRIO_INFORMATION;

// Depth of deliveries through the compound channel on this thread.
thread_local int deliveringOnThisThread = 0;

std::string componentOrUnknown(const std::string& component)
{
    return component.empty() ? std::string("unknown") : component;
}

}  // namespace

void CompoundLogChannel::addChannel(Poco::AutoPtr<Poco::Channel> channel)
{
    if (channel.isNull()) {
        return;
    }
    Poco::FastMutex::ScopedLock lock(loggingMutex);
    push_back(channel);
}

void CompoundLogChannel::removeChannel(Poco::AutoPtr<Poco::Channel> channel)
{
    Poco::AutoPtr<Poco::Channel> removed;  // released outside the lock
    Poco::FastMutex::ScopedLock lock(loggingMutex);
    auto it = std::find_if(begin(), end(), [&](const Poco::AutoPtr<Poco::Channel>& c) { return c.get() == channel.get(); });
    if (it != end()) {
        removed = *it;
        erase(it);
    }
}

void CompoundLogChannel::log(const Poco::Message& msg)
{
    if (deliveringOnThisThread > 0) {
        return;  // a target logged while delivering: the mutex is ours already
    }
    ++deliveringOnThisThread;
    try {
        // Held while the targets log: the host's channel only queues the text
        // (a bounded queue), so no target waits for another thread here.
        Poco::FastMutex::ScopedLock lock(loggingMutex);
        for (auto& target : *this) {
            target->log(msg);
        }
    } catch (...) {
        --deliveringOnThisThread;
        throw;
    }
    --deliveringOnThisThread;
}

void Log::ConfigureLogging(const std::string& component)
{
    static Poco::FastMutex loggingMutex;
    static bool initialised = false;
    Poco::FastMutex::ScopedLock lock(loggingMutex);
    if (!initialised) {
        compoundChannel = new CompoundLogChannel;
        compoundChannel->addChannel(Poco::AutoPtr<Poco::Channel>(new OEMLogOutputChannel));
        Poco::Logger& root = Poco::Logger::root();
        // The root logger takes a reference of its own. Handed the bare
        // pointer, it would adopt the one this file holds: at exit this
        // library's static lets go of the channel before Poco's loggers
        // do, and the root logger then released freed memory.
        root.setChannel(compoundChannel);
        root.setLevel(currentUsedLogLevel);
        initialised = true;
    }
    sfw_util::logLine(Poco::Message::PRIO_FATAL, __FILE__, __LINE__,
                      "Current log level after configuration: " + logLevelToString(GetLogLevel()) +
                          " - component: " + componentOrUnknown(component));
}

void Log::SetLogLevel(Poco::Message::Priority level, const std::string& component)
{
    Logger().setLevel(level);
    currentUsedLogLevel = level;
    sfw_util::logLine(Poco::Message::PRIO_FATAL, __FILE__, __LINE__,
                      "Log level changed to: " + logLevelToString(level) + " - component: " + componentOrUnknown(component));
}

Poco::Message::Priority Log::GetLogLevel()
{
    return static_cast<Poco::Message::Priority>(Logger().getLevel());
}

bool Log::IsLogLevelActive(Poco::Message::Priority priority)
{
    return Logger().getLevel() >= static_cast<int>(priority);
}

Poco::Logger& Log::Logger()
{
    return customLogger.isNull() ? Poco::Logger::root() : *customLogger;
}

void Log::SetLogger(Poco::AutoPtr<Poco::Logger>& logger, bool /*keepCustomLoggerLogLevel*/)
{
    customLogger = logger;  // null clears it; the root logger is used again
    Logger().setLevel(currentUsedLogLevel);
}

CompoundLogChannel& Log::GetCompoundLogChannel()
{
    ConfigureLogging(std::string());
    return *compoundChannel;
}

std::string Log::logLevelToString(Poco::Message::Priority priority)
{
    switch (static_cast<int>(priority)) {
    case 1: return "Fatal";
    case 2: return "Critical";
    case 3: return "Error";
    case 4: return "Warning";
    case 5: return "Notice";
    case 6: return "Information";
    case 7: return "Debug";
    case 8: return "Trace";
    default: return "unknown";
    }
}

std::string Log::getComponentIdent_SR() { return "service-registry"; }
std::string Log::getComponentIdent_CS() { return "car-service"; }
std::string Log::getComponentIdent_MockService() { return "mock-service"; }
std::string Log::getComponentIdent_HmiSimu() { return "hmi-simu"; }
std::string Log::getComponentIdent_SystemServiceProv() { return "system-service-provider"; }

LogStream::LogStream(Poco::Logger& logger, Poco::Message::Priority priority) : Poco::LogStream(logger, priority) {}

LogStream::~LogStream() = default;

LogStream& LogStream::addDefaultOutput(const char* /*file*/, int /*line*/)
{
    std::string time;
    getTimeStampString(time);
    *this << time << ' ';
    if (Poco::Thread* current = Poco::Thread::current()) {
        *this << "tid:" << std::setw(4) << std::setfill(' ') << std::right << current->id() << ' ';
    }
    return *this;
}

}  // namespace Logging

void getTimeStampString(std::string& out)
{
    out = Poco::DateTimeFormatter::format(Poco::Timestamp(), "%H:%M:%S.%i");
}

namespace sfw_util {

const char* priorityLabel(Poco::Message::Priority priority)
{
    switch (static_cast<int>(priority)) {
    case 1: return "Fatal: ";
    case 2: return "Critical: ";
    case 3: return "Error: ";
    case 4: return "Warning: ";
    case 5: return "Notice: ";
    case 6: return "Info: ";
    case 7: return "Debug: ";
    case 8: return "Trace: ";
    default: return "";
    }
}

void logLine(Poco::Message::Priority priority, const char* file, int line, const std::string& text)
{
    if (!Logging::Log::IsLogLevelActive(priority)) {
        return;
    }
    Logging::LogStream stream(Logging::Log::Logger(), priority);
    stream.addDefaultOutput(file, line) << priorityLabel(priority) << text << std::endl;
}

}  // namespace sfw_util
