#ifndef SFW_UTIL_IUNCOPYABLE_H
#define SFW_UTIL_IUNCOPYABLE_H

namespace Wexa {
namespace Util {

// Base of framework classes that must not be copied.
class IUncopyable {
public:
    IUncopyable() = default;
    virtual ~IUncopyable() = default;
    IUncopyable(const IUncopyable&) = delete;
    IUncopyable& operator=(const IUncopyable&) = delete;
};

}  // namespace Util
}  // namespace Wexa

#endif
