#pragma once

// The media service of the data model's tests ("media": resources
// "artists" and "albums"), filled with a small catalogue of fixed ids so
// that requests can be written down by hand.

#include "sfw_album_fixture.h"

#include <memory>

namespace sfw_example {

// The service with its artists (ids ending in a1 to a3) and albums (b1 to
// b6) loaded; throws
// std::runtime_error naming the resource that refused its data.
std::unique_ptr<sfw_data_fixture::Media> load_media_catalogue();

} // namespace sfw_example
