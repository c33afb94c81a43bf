#ifndef SFW_UTIL_COMPAREHELPER_H
#define SFW_UTIL_COMPAREHELPER_H

#include <Poco/SharedPtr.h>
#include <Poco/URI.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace Util {

enum CompareResult : int32_t { LESS = 0, EQUAL = 1, GREATER = 2, UNKNOWN = 3 };

class CompareHelper {
public:
    // Decides what pointers alone can decide: the same pointer is EQUAL, a
    // null one sorts last; two different objects are UNKNOWN (compare the
    // contents).
    template <class T>
    static CompareResult checkPointer(const T* lhs, const T* rhs)
    {
        if (lhs == rhs) {
            return EQUAL;
        }
        if (rhs == nullptr) {
            return LESS;
        }
        if (lhs == nullptr) {
            return GREATER;
        }
        return UNKNOWN;
    }

    template <class T>
    static CompareResult checkPointer(const Poco::SharedPtr<T>& lhs, const Poco::SharedPtr<T>& rhs)
    {
        return checkPointer<T>(lhs.get(), rhs.get());
    }

    static CompareResult compare(bool a, bool b) { return ordered(a, b); }
    static CompareResult compare(int64_t a, int64_t b) { return ordered(a, b); }
    static CompareResult compare(uint64_t a, uint64_t b) { return ordered(a, b); }
    static CompareResult compare(double a, double b) { return ordered(a, b); }
    static CompareResult compare(const std::string& a, const std::string& b) { return ordered(a, b); }
    // URIs are ordered by their paths; the other parts do not count.
    static CompareResult compare(const Poco::URI& a, const Poco::URI& b) { return ordered(a.getPath(), b.getPath()); }

private:
    template <class T>
    static CompareResult ordered(const T& a, const T& b)
    {
        if (a < b) {
            return LESS;
        }
        if (b < a) {
            return GREATER;
        }
        return EQUAL;
    }
};

}  // namespace Util
}  // namespace Wexa

#endif
