#pragma once

// Runs framing_peer.py (requests hidden in a request's framing, sent on raw
// sockets) against one example and checks its answers case by case.

#include "nx/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sfw_examples_test {

struct Framing_answer {
    std::string status; // of the first answer, "-" for none
    int answers = 0;    // 2: the hidden request was answered
    bool closed = false;
};

// What the peer printed, by case. `command` comes before the peer's own
// words: empty, or what runs it in a namespace.
inline std::map<std::string, Framing_answer> run_framing_peer(std::vector<std::string> command,
                                                             const std::string& port, const std::string& path,
                                                             const std::string& hidden, std::string& output)
{
    command.insert(command.end(), {"/usr/bin/python3", SFW_EXAMPLES_FRAMING_PEER, "::1", port, path, hidden, "POST"});
    nx::testing::Child_process peer(command);
    std::map<std::string, Framing_answer> answers;
    if (!peer.wait_for_exit(std::chrono::seconds(120)) || !peer.exited_with(0)) {
        output = peer.output() + peer.errors();
        return answers;
    }
    output = peer.output();
    std::istringstream lines(output);
    std::string name;
    Framing_answer answer;
    std::string state;
    while (lines >> name >> answer.status >> answer.answers >> state) {
        answer.closed = state == "closed";
        answers[name] = answer;
    }
    return answers;
}

struct Framing_case {
    std::string name;
    std::string status; // empty: any (there may be no answer at all)
    bool closed;
};

// No hidden request is ever answered; each case gets its status and the
// connection's end.
inline void expect_framing(const std::map<std::string, Framing_answer>& answers,
                           const std::vector<Framing_case>& cases, const std::string& output)
{
    ASSERT_EQ(answers.size(), cases.size()) << output;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = answers.find(c.name);
        ASSERT_NE(found, answers.end()) << output;
        EXPECT_LE(found->second.answers, 1) << output;
        if (!c.status.empty()) {
            EXPECT_EQ(found->second.status, c.status) << output;
        }
        EXPECT_EQ(found->second.closed, c.closed) << output;
    }
}

} // namespace sfw_examples_test
