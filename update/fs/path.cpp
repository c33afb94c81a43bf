#include "fs/path.h"

#include <algorithm>
#include <array>

#include <unistd.h>

namespace ara::ucm::fs {

bool starts_with_separator(const std::string& text)
{
    return !text.empty() && text.front() == '/';
}

bool ends_with_separator(const std::string& text)
{
    return !text.empty() && text.back() == '/';
}

Path::Path(const std::string& text)
{
    parse(text);
}

Path::Path(const std::string& base, const std::string& child) : Path(base)
{
    *this /= child;
}

void Path::parse(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    const auto last = text.rfind('/');
    if (text.front() == '/') {
        absolute = true;
        if (last == 0) {
            name = text.substr(1);
            return;
        }
        parent = text.substr(1, last - 1);
        name = text.substr(last + 1);
        return;
    }
    if (last == std::string::npos) {
        name = text;
        return;
    }
    parent = text.substr(0, last);
    name = text.substr(last + 1);
}

void Path::clear()
{
    absolute = false;
    parent.clear();
    name.clear();
}

void Path::set_absolute()
{
    if (!name.empty()) {
        absolute = true;
    }
}

std::string Path::relative_string() const
{
    std::string text = parent;
    if (!parent.empty() && !name.empty()) {
        text += '/';
    }
    return text + name;
}

std::string Path::to_string() const
{
    return (absolute ? "/" : "") + relative_string();
}

std::string Path::get_parent() const
{
    return (absolute ? "/" : "") + parent;
}

std::string Path::get_stem() const
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Path::get_extension() const
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string{} : name.substr(dot);
}

std::uint64_t Path::get_depth() const
{
    if (parent.empty()) {
        return name.empty() ? 0 : 1;
    }
    const auto separators = static_cast<std::uint64_t>(std::count(parent.begin(), parent.end(), '/'));
    return separators + (name.empty() ? 1 : 2);
}

Path& Path::operator/=(const std::string& child)
{
    std::string joined = to_string();
    if (!ends_with_separator(joined) && !child.empty() && !starts_with_separator(child)) {
        joined += '/';
    }
    joined += child;
    clear();
    parse(joined);
    return *this;
}

Path operator/(const Path& left, const std::string& right)
{
    Path result = left;
    result /= right;
    return result;
}

Path operator/(const Path& left, const Path& right)
{
    return left / right.to_string();
}

bool operator==(const Path& left, const Path& right)
{
    return left.to_string() == right.to_string();
}

std::string Path::current_directory()
{
    std::array<char, 4097> buffer{};
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        return {};
    }
    return buffer.data();
}

} // namespace ara::ucm::fs
