#pragma once

#include <string>

namespace configuration_helper {

// Removes a file that must not exist: once when created (with a warning when
// it was there) and again when it goes out of scope. Never throws for a
// failed removal; it logs it.
class Deleter {
public:
    explicit Deleter(std::string path);
    ~Deleter();

    Deleter(const Deleter&) = delete;
    Deleter& operator=(const Deleter&) = delete;

    void delete_file() const;
    bool file_exists() const;
    const std::string& get_path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace configuration_helper
