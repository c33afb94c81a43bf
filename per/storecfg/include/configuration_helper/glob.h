#pragma once

#include <string>
#include <vector>

#include <glob.h>

namespace configuration_helper {

// The entries of one directory (names starting with "." excluded), in
// directory order. Failures (also an empty directory) are logged only.
class Glob {
public:
    explicit Glob(const std::string& directory);
    ~Glob();

    Glob(const Glob&) = delete;
    Glob& operator=(const Glob&) = delete;

    std::vector<std::string> get_file_list() const;
    int get_return_code() const noexcept { return m_return_code; }

private:
    glob_t m_result{};
    int m_return_code = 0;
};

} // namespace configuration_helper
