#ifndef SFW_UTIL_VERSIONS_H
#define SFW_UTIL_VERSIONS_H

#include <cstdint>
#include <string>

// The numeric version record handed to the host as a plain structure.
extern "C" {
typedef struct {
    uint16_t product;  /* 0 to 99 */
    uint16_t platform; /* 0 to 9 */
    uint16_t variant;  /* 0 to 99 */
    /* 2 bytes padding */
    uint32_t serial;   /* 0 to 99999 */
    char gitHash[10];  /* short commit hash, at most 9 characters, NUL-terminated */
    /* 2 bytes padding */
} WeXa_VersionInfo_t;
}

namespace Wexa {

// Base of a library's version record; a library derives its own and fills it
// once in its constructor through init().
class VersionInfo {
public:
    virtual ~VersionInfo();

    const std::string& getGitHash() const { return m_Hash; }
    const std::string& getGitHashShorth() const { return m_ShortHash; }
    const std::string& getGitBranch() const { return m_Branch; }
    const std::string& getGitTag() const { return m_Tag; }
    const std::string& getBuildParameters() const { return m_BuildParameters; }
    const WeXa_VersionInfo_t& getVersionInfo() const { return m_versionInfo; }

    std::string getVersion() const;
    std::string asString() const;

protected:
    VersionInfo();

    // Numbers that do not parse or exceed their limit are logged and stored
    // as 0; the texts are kept as given.
    virtual void init(const std::string& hash, const std::string& shortHash, const std::string& tag,
                      const std::string& branch, const std::string& buildParameters, const std::string& product,
                      const std::string& platform, const std::string& variant, const std::string& serial);

private:
    std::string m_Hash;
    std::string m_ShortHash;
    std::string m_Tag;
    std::string m_Branch;
    std::string m_BuildParameters;
    WeXa_VersionInfo_t m_versionInfo;
    std::string m_productString;
    std::string m_platformString;
    std::string m_variantString;
    std::string m_serialString;
};

}  // namespace Wexa

#endif
