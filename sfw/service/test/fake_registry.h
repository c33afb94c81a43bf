/*
 * Starts a scripted registry as a child process, learns its port from the first line of its
 * output, and later reads back the requests it wrote to a file. The constructor blocks until that
 * line arrives, so a test checks ready() before it uses port(). Each call of requests() reads the
 * file afresh and so shows what had been written by that moment.
 */
#pragma once

// The python3 stand-in registry (fake_registry.py) as a child process, and
// the requests it recorded.

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sfw_service_test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;
    Poco::JSON::Object::Ptr headers;
    std::string body;
    int connection = 0;

    // An absent header and an empty one both give an empty string. The look-up is case-sensitive,
    // so the name has to be spelled as the record has it.
    std::string header(const std::string& name) const
    {
        return headers->has(name) ? headers->getValue<std::string>(name) : std::string();
    }
};

class FakeRegistry {
public:
    // `arguments` are the script's options besides --port and --record;
    // `prefix` runs it elsewhere (a network namespace).
    explicit FakeRegistry(const std::vector<std::string>& arguments = {}, int port = 0,
                          const std::vector<std::string>& prefix = {})
        : m_record(m_dir.file("requests.jsonl"))
    {
        std::vector<std::string> command = prefix;
        command.insert(command.end(), {"/usr/bin/python3", SFW_SERVICE_FAKE_REGISTRY, "--port", std::to_string(port),
                                       "--record", m_record});
        command.insert(command.end(), arguments.begin(), arguments.end());
        m_process = std::make_unique<nx::testing::Child_process>(command);
        const auto output = m_process->read_until("\n");
        const auto at = output.find("port ");
        // For "port 4711" the digits start at offset 5. Without the word, m_port stays 0 and
        // ready() answers false.
        if (at != std::string::npos) {
            m_port = std::stoi(output.substr(at + 5));
        }
    }

    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }
    // To be called once, since m_process is null afterwards. requests() still works, as it needs
    // only the file.
    void kill()
    {
        m_process->kill(SIGKILL);
        m_process->wait_for_exit();
        m_process.reset();
    }

    std::vector<RecordedRequest> requests() const
    {
        std::vector<RecordedRequest> result;
        std::istringstream lines(nx::testing::read_file(m_record));
        std::string line;
        // The record holds one JSON object per line, in the order written.
        while (std::getline(lines, line)) {
            const auto object = Poco::JSON::Parser().parse(line).extract<Poco::JSON::Object::Ptr>();
            result.push_back({object->getValue<std::string>("method"), object->getValue<std::string>("target"),
                              object->getValue<std::string>("version"), object->getObject("headers"),
                              object->getValue<std::string>("body"), object->getValue<int>("conn")});
        }
        return result;
    }

    std::vector<RecordedRequest> requests(const std::string& method) const
    {
        std::vector<RecordedRequest> result;
        for (auto& r : requests()) {
            if (r.method == method) {
                result.push_back(r);
            }
        }
        return result;
    }

private:
    // Declared before m_record, whose initialiser asks it for a path.
    nx::testing::Temp_dir m_dir{"sfw_service_registry_"};
    std::string m_record;
    std::unique_ptr<nx::testing::Child_process> m_process;
    int m_port = 0;
};

}  // namespace sfw_service_test
