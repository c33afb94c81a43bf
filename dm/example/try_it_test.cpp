// The sample configuration end to end: diagmand started with dm/yrd_dm.json
// as shipped (the four extension plug-ins found by their bare names through
// LD_LIBRARY_PATH), diag_example beside it, and every "Try it" line of the
// READMEs run through tools/uds_request.py by try_it_tester.py, which checks
// the answer each README gives. So the sample, the example application and
// the READMEs cannot drift apart.

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagmand_rig.h"
#include "nx/testing/child_process.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using namespace std::chrono_literals;
using nx::testing::Child_process;

class Try_it_test : public oz::dm::testing::Diagmand_rig {
protected:
    Try_it_test() : Diagmand_rig("try_it_") {}
};

// DoIP's port 13400 is fixed: diagmand and the tester share a network
// namespace of their own; the runtime's sockets are files, seen from both.
TEST_F(Try_it_test, the_readmes_try_it_lines_answer_as_written_against_the_sample_configuration)
{
    auto host = nx::testing::Net_namespace::create();
    if (!host) {
        NX_SKIP_MISSING("a network namespace of its own (root and ip)");
    }
    auto in_host = [&](std::vector<std::string> arguments) {
        auto command = host->exec_prefix();
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    };
    application = spawn({DIAG_EXAMPLE_BINARY, dir.file("sm")}, "application.out");
    ASSERT_TRUE(nx::testing::eventually([&] {
        return nx::testing::read_file(dir.file("application.out")).find("offered") != std::string::npos;
    })) << nx::testing::read_file(dir.file("application.out"));
    // Its storage is the rig's JSON file (ara_PM.json in its working folder).
    diagmand = spawn(in_host({"/bin/sh", "-c",
                              "cd '" + dir.path() + "' && LD_LIBRARY_PATH='" DIAGEXT_FOLDER "' exec '" DIAGMAND_BINARY
                              "' '" SAMPLE_CONFIG "'"}),
                     "diagmand.out");
    Child_process tester(in_host(
        {"/bin/sh", "-c",
         "for i in $(seq 100); do /usr/bin/python3 -c 'import socket; "
         "socket.create_connection((\"127.0.0.1\", 13400), 1).close()' 2>/dev/null && break; sleep 0.2; done; "
         // DoIP listens before the diagnostic core has its configuration:
         // until then a request is refused, so the first one is asked again.
         "for i in $(seq 100); do /usr/bin/python3 '" UDS_REQUEST_SCRIPT "' 22 f1 90 >/dev/null 2>&1 && break; "
         "sleep 0.2; done; "
         "exec /usr/bin/python3 '" TRY_IT_TESTER "' '" UDS_REQUEST_SCRIPT "' '" SOURCE_DIR "/dcm/README.md' '" SOURCE_DIR
         "/dem/README.md' '" SOURCE_DIR "/extensions/README.md'"}));
    ASSERT_TRUE(tester.wait_for_exit(300s)) << tester.output();
    EXPECT_TRUE(tester.exited_with(0)) << tester.output() << tester.errors()
                                       << nx::testing::read_file(dir.file("diagmand.out"));
    EXPECT_NE(tester.output().find("done"), std::string::npos) << tester.output();
    // The simulated fault reached the monitor, which reported it.
    const std::string reported = nx::testing::read_file(dir.file("application.out"));
    EXPECT_NE(reported.find("fault failed"), std::string::npos) << reported;
    EXPECT_NE(reported.find("fault passed"), std::string::npos) << reported;

    ASSERT_FALSE(diagmand->wait_for_exit(0ms)) << nx::testing::read_file(dir.file("diagmand.out"));
    // Its stop may wait out a limit of each component in turn (a pending
    // confirmation, a cancelled request, the storage flush): far more than
    // the default time-out in a slow build on a busy machine.
    diagmand->kill(SIGTERM);
    ASSERT_TRUE(diagmand->wait_for_exit(120s)) << nx::testing::read_file(dir.file("diagmand.out"));
    EXPECT_TRUE(diagmand->exited_with(0)) << nx::testing::read_file(dir.file("diagmand.out"));
    application->kill(SIGTERM);
    ASSERT_TRUE(application->wait_for_exit(30s));
    EXPECT_TRUE(application->exited_with(0)) << nx::testing::read_file(dir.file("application.out"));
}

} // namespace
