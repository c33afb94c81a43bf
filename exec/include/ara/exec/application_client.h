#pragma once

// An application process tells the execution manager who it is (hello with
// APP_INSTANCE_ID) and which state it is in. Works before the execution
// manager listens: a background thread then connects every 50 ms, and the
// last state reported meanwhile is sent right after the hello. A report
// that finds the connection closed by the execution manager (restarted, or
// out of places) starts the same again: it goes after the hello of the
// next connection.
//
// The execution manager answers the hello: no report is written on a
// connection before that answer came (at most hello_answer_timeout_ms;
// after that the reports go out and a later answer is looked for at each
// report). A hello it refuses (the instance is another process's, or
// unknown) makes that report and every later one answer kGeneralError.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ara/exec/messages.h"
#include "ara/exec/transport.h"

namespace ara::exec {

enum class ApplicationReturnType : int {
    kSuccess = 0,
    kGeneralError = 1,
};

class Application_client_interface {
public:
    virtual ApplicationReturnType ReportApplicationState(ApplicationState state) = 0;
    virtual ~Application_client_interface() = default;
};

class ApplicationClient : public Application_client_interface {
public:
    // Throws Execution_manager_config_error without APP_INSTANCE_ID, and the
    // transport's errors when the hello cannot be written on a connection
    // made at once.
    ApplicationClient();
    ~ApplicationClient() override;
    ApplicationClient(const ApplicationClient&) = delete;
    ApplicationClient& operator=(const ApplicationClient&) = delete;

    // kRunning also reports readiness to the service manager. Never throws;
    // kGeneralError when the report could not be written (the execution
    // manager does not read) or the execution manager refused this
    // client's hello; kSuccess when it was written or waits for the next
    // connection.
    ApplicationReturnType ReportApplicationState(ApplicationState state) override;

    // How long a connection's first report waits for the hello's answer.
    static constexpr int hello_answer_timeout_ms = 500;

private:
    enum class Hello { unanswered, waited, accepted };

    // Called with the mutex held, or from the constructor.
    void start_connecting();
    void async_report_state();
    // With the mutex held: the connection was lost; the report waits for
    // the next one.
    void drop_connection();

    // Guards the socket and the pending report: the connection thread
    // publishes the socket and sends the pending report in one step, so a
    // report is never lost between the two nor overtaken by a later one.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_socket = -1;
    // The answers that arrive on m_socket, and whether its hello's came.
    Frame_reader m_answers;
    Hello m_hello = Hello::unanswered;
    bool m_refused = false;
    bool m_report_pending = false;
    ApplicationState m_pending_state = ApplicationState::kRunning;
    bool m_stop = false;
    const char* m_instance_id = nullptr;
    std::unique_ptr<std::thread> m_thread;
};

// sd_notify "READY=1": the process is ready.
void notify_startup();

} // namespace ara::exec
