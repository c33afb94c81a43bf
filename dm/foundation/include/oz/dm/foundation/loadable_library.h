#pragma once

// A shared library opened at run time (dlopen with RTLD_NOW). Code that the
// daemon loads runs with the daemon's rights, so a file that anyone may
// write, or that lies in a folder where anyone may replace it, is refused
// before it is opened.

#include <string>

namespace oz::dm::foundation {

class Loadable_library {
public:
    // Throws std::invalid_argument with the loader's text, or with the
    // reason for refusing the file.
    explicit Loadable_library(std::string path);
    ~Loadable_library();
    Loadable_library(const Loadable_library&) = delete;
    Loadable_library& operator=(const Loadable_library&) = delete;

    // The address of the symbol; throws std::invalid_argument with the
    // loader's text when it is missing.
    void* symbol(const char* name) const;
    const std::string& path() const { return library_path; }

private:
    std::string library_path;
    void* handle = nullptr;
};

} // namespace oz::dm::foundation
