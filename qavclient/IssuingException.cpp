/*
 * Holds the message by value, so what() returns a pointer that stays valid as long as the
 * exception does.
 */
#include "qavclient/IssuingException.h"

#include <utility>

namespace velko::qavclient {

IssuingException::IssuingException(std::string message) : message_(std::move(message)) {}

const char* IssuingException::what() const noexcept { return message_.c_str(); }

}  // namespace velko::qavclient
