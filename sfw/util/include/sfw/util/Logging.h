#ifndef SFW_UTIL_LOGGING_H
#define SFW_UTIL_LOGGING_H

// One logging facade for every framework library of a process, on one Poco
// logger. The channel tree built by ConfigureLogging ends in the host: every
// line goes to the log callback the host registered at its dispatcher, and
// nothing is written to a console or a file unless a caller adds a target.
//
// A line is written only after IsLogLevelActive admitted its priority:
//
//   if (Logging::Log::IsLogLevelActive(Poco::Message::PRIO_WARNING)) {
//       Logging::LogStream(Logging::Log::Logger(), Poco::Message::PRIO_WARNING)
//           .addDefaultOutput(__FILE__, __LINE__) << "Warning: " << text << std::endl;
//   }

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <string>
#include <vector>

namespace Logging {

// The root of the channel tree: hands each message to its targets in order.
// Delivery and changes of the target list share one mutex. A target that
// logs through this same channel on the delivering thread has its message
// dropped instead of deadlocking on that mutex.
class CompoundLogChannel : public Poco::Channel, public std::vector<Poco::AutoPtr<Poco::Channel>> {
public:
    CompoundLogChannel() = default;

    // A null channel is not added.
    void addChannel(Poco::AutoPtr<Poco::Channel> channel);
    void removeChannel(Poco::AutoPtr<Poco::Channel> channel);
    void log(const Poco::Message& msg) override;

protected:
    ~CompoundLogChannel() override = default;

private:
    Poco::FastMutex loggingMutex;
};

class Log {
public:
    static void ConfigureLogging(const std::string& component);
    static void SetLogLevel(Poco::Message::Priority level, const std::string& component);
    static Poco::Message::Priority GetLogLevel();
    static bool IsLogLevelActive(Poco::Message::Priority priority);
    static Poco::Logger& Logger();
    // Call at start-up, while no other thread logs.
    static void SetLogger(Poco::AutoPtr<Poco::Logger>& logger, bool keepCustomLoggerLogLevel);
    static CompoundLogChannel& GetCompoundLogChannel();
    static std::string logLevelToString(Poco::Message::Priority priority);

    static std::string getComponentIdent_SR();
    static std::string getComponentIdent_CS();
    static std::string getComponentIdent_MockService();
    static std::string getComponentIdent_HmiSimu();
    static std::string getComponentIdent_SystemServiceProv();

private:
    Log() = delete;
};

// One log line: the text written up to std::endl becomes one message of the
// stream's priority on the stream's logger.
class LogStream : public Poco::LogStream {
public:
    LogStream(Poco::Logger& logger, Poco::Message::Priority priority);
    virtual ~LogStream();

    // Writes the time of day (UTC) and, on a Poco thread, "tid:" with the
    // thread's id; file and line are accepted for the call sites' sake only.
    LogStream& addDefaultOutput(const char* file, int line);
};

}  // namespace Logging

// The current time of day in UTC as HH:MM:SS.mmm.
void getTimeStampString(std::string& out);

#endif
