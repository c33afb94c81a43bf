#include "sfw/rest/Data/UuidText.h"

#include "../Command/TextParse.h"

namespace Wexa {
namespace Data {

bool parseUuidText(const std::string& text, Poco::UUID& out)
{
    Poco::UUID parsed;
    if (!sfw_rest::isUuidText(text) || !parsed.tryParse(text)) {
        return false;
    }
    out = parsed;
    return true;
}

}  // namespace Data
}  // namespace Wexa
