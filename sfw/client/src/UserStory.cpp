/*
 * Hands out 16-bit story ids by atomic countdown, the first being 0xFFFE.
 */
#include "sfw/client/UserStory.h"

namespace Wexa::Client {

std::atomic<uint16_t> UserStory::_nextFreeStoryId{0xFFFF};

uint16_t UserStory::getNextStoryId()
{
    return static_cast<uint16_t>(_nextFreeStoryId.fetch_sub(1) - 1);
}

} // namespace Wexa::Client
