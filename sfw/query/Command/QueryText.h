#ifndef SFW_QUERY_COMMAND_QUERYTEXT_H
#define SFW_QUERY_COMMAND_QUERYTEXT_H

// Texts the data query reads from the data model and the request: a
// property's value copied under its owner's read lock, and the strict form
// of an element id.

#include "sfw/data/Data/Base/PropertyBase.h"

#include <string>

namespace sfw_query {

// The value's text, read while the owner cannot change it.
std::string textOf(const Wexa::Data::Base::PropertyBase& property);

// 32 hexadecimal digits, plain or grouped 8-4-4-4-12, nothing before or
// after them.
bool isElementIdText(const std::string& text);

}  // namespace sfw_query

#endif
