#pragma once

// SOME/IP payload serialization: serialize_dispatch / deserialize_dispatch
// for integers, enumerations, bool, strings, vectors, fixed-size arrays, maps
// and generated structures (plain or with tagged members).
#include "oz/com/byte_order.h"
#include "oz/com/read_buffer.h"
#include "oz/com/someip/serialization/dispatch.h"
#include "oz/com/someip/serialization/length_field.h"
#include "oz/com/someip/serialization/serialization_properties.h"
#include "oz/com/someip/serialization/tlv.h"
#include "oz/com/someip/serialization/type_traits.h"
