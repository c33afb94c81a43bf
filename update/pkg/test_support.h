#pragma once

// Keys and packages made by outside tools (openssl, tar, gzip) through
// test_packages.py, shared by the tests of one test program: key generation
// is the slow part, so it runs once per process.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

namespace pkg_test {

inline void run_script(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{nx::testing::find_program("python3"), TEST_PACKAGES_SCRIPT};
    command.insert(command.end(), arguments.begin(), arguments.end());
    nx::testing::Child_process child(command);
    if (!child.wait_for_exit(std::chrono::seconds(120)) || !child.exited_with(0)) {
        throw std::runtime_error("test_packages.py failed: " + child.errors());
    }
}

// key.pem, public.pem, other_key.pem, other_public.pem.
inline const nx::testing::Temp_dir& keys()
{
    static const auto folder = [] {
        auto made = std::make_unique<nx::testing::Temp_dir>("ucm_pkg_keys_");
        run_script({"keys", made->path()});
        return made;
    }();
    return *folder;
}

// The good package of the suite (test_packages.py "suite"), signed with
// keys().file("key.pem"); made once per process.
inline const std::string& good_package()
{
    static const std::string package = [] {
        const nx::testing::Temp_dir suite{"ucm_pkg_suite_"};
        for (const char* name : {"key.pem", "other_key.pem"}) {
            nx::testing::write_file(suite.file(name), nx::testing::read_file(keys().file(name)));
        }
        run_script({"suite", suite.path(), suite.file("canary")});
        return nx::testing::read_file(suite.file("packages/good.pkg"));
    }();
    return package;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return {text.begin(), text.end()};
}

// `payload` behind a signed header; extra arguments go to "wrap"
// ("--version", "1.0.1", "--digests", "3").
inline std::vector<std::uint8_t> wrap(const nx::testing::Temp_dir& scratch, const std::vector<std::uint8_t>& payload,
                                      const std::vector<std::string>& options = {},
                                      const std::string& key = keys().file("key.pem"))
{
    const std::string source = scratch.write("payload", std::string(payload.begin(), payload.end()));
    std::vector<std::string> arguments{"wrap", key, source, scratch.file("package")};
    arguments.insert(arguments.end(), options.begin(), options.end());
    run_script(arguments);
    return bytes_of(nx::testing::read_file(scratch.file("package")));
}

} // namespace pkg_test
