#include "oz/com/utils/identity.h"

#include <unistd.h>

namespace oz::com::utils {

Identity::Posix current_posix_identity() noexcept
{
    return Identity::Posix{static_cast<std::uint32_t>(::getpid()), static_cast<std::uint32_t>(::getuid()),
                           static_cast<std::uint32_t>(::getgid())};
}

Identity current_identity() noexcept
{
    Identity identity;
    identity.kind = Identity::Kind::posix;
    identity.posix = current_posix_identity();
    return identity;
}

} // namespace oz::com::utils
