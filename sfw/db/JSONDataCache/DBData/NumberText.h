#ifndef SFW_DB_DBDATA_NUMBERTEXT_H
#define SFW_DB_DBDATA_NUMBERTEXT_H

// Numbers read from text as a whole: blanks around the number are allowed,
// anything else beside the digits (a decimal part for an integer, thousands
// separators, trailing letters) makes the text no number. NaN and the
// infinities are no numbers.

#include <Poco/Types.h>

#include <string>

namespace sfw_db {

bool parseInt64(const std::string& text, Poco::Int64& out);
bool parseUInt64(const std::string& text, Poco::UInt64& out);
bool parseDouble(const std::string& text, double& out);

}  // namespace sfw_db

#endif
