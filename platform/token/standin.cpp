/*
 * Sets up a SoftHSM 2 token store in a folder of its own and fills it by running an external
 * provisioning tool. The constructor writes the configuration, publishes its path in SOFTHSM2_CONF
 * and creates the first token; each add_ method then becomes one tool run through provision. The
 * variable belongs to the whole process, so one object at a time can be in force.
 */
#include "nx/token/standin.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "nx/testing/child_process.h"

namespace nx::token {

Standin::Standin(std::string label, std::string pin)
    : m_folder("nx_token_"), m_label(std::move(label)), m_pin(std::move(pin))
{
    std::filesystem::create_directory(m_folder.file("tokens"));
    const std::string conf = m_folder.write("softhsm2.conf",
                                            "directories.tokendir = " + m_folder.file("tokens") +
                                                "\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    m_pin_file = m_folder.write("user_pin", m_pin + "\n");
    ::chmod(m_pin_file.c_str(), 0600);
    // Comes last because the tool is handed the PIN file written above.
    add_token(m_label);
}

Standin::~Standin() { ::unsetenv("SOFTHSM2_CONF"); }

std::string Standin::module_path() { return NX_TOKEN_MODULE_PATH; }

// A further token shares the PIN file, but the other add_ methods keep addressing m_label.
void Standin::add_token(const std::string& label) { provision({"init", label, m_pin_file}); }

void Standin::add_psk(std::uint16_t key_id, const std::string& hex)
{
    provision({"psk", m_label, m_pin_file, std::to_string(key_id), hex});
}

void Standin::add_trust_store(const std::string& group, const std::string& pem_path)
{
    provision({"trust", m_label, m_pin_file, group, pem_path});
}

void Standin::add_certificate(const std::string& group, const std::string& pem_path)
{
    provision({"cert", m_label, m_pin_file, group, pem_path});
}

void Standin::add_key(const std::string& group, const std::string& pem_path)
{
    provision({"key", m_label, m_pin_file, group, pem_path});
}

// The arguments start with the subcommand, which front() also puts into the error text, so they
// must not be empty.
void Standin::provision(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{NX_TOKEN_PROVISION_PATH, module_path()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process tool(command);
    if (!tool.wait_for_exit() || !tool.exited_with(0)) {
        throw std::runtime_error("nx_token_provision " + arguments.front() + " failed: " + tool.output() +
                                 tool.errors());
    }
}

} // namespace nx::token
