#pragma once

// A path split into an absolute flag, a parent part and a last component.
// Nothing is normalised: "..", "." and doubled separators stay as written,
// because configured locations are compared as texts.

#include <cstdint>
#include <string>

namespace ara::ucm::fs {

bool starts_with_separator(const std::string& text);
bool ends_with_separator(const std::string& text);

class Path {
public:
    Path() = default;
    explicit Path(const std::string& text);
    Path(const std::string& base, const std::string& child);

    void parse(const std::string& text);
    void clear();
    void set_absolute();

    std::string relative_string() const;
    std::string to_string() const;
    std::string get_parent() const;
    std::string get_filename() const { return name; }
    std::string get_stem() const;
    std::string get_extension() const;
    std::uint64_t get_depth() const;
    bool is_absolute() const { return absolute; }

    Path& operator/=(const std::string& child);
    friend Path operator/(const Path& left, const std::string& right);
    friend Path operator/(const Path& left, const Path& right);
    friend bool operator==(const Path& left, const Path& right);

    static std::string current_directory();

private:
    bool absolute = false;
    std::string parent;
    std::string name;
};

} // namespace ara::ucm::fs
