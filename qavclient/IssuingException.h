#pragma once

#include <exception>
#include <string>

namespace velko::qavclient {

// Every failure of an exchange with the issuance server that the client itself
// detects. The message is UTF-8 and is shown to the user as it stands.
class IssuingException : public std::exception {
public:
    explicit IssuingException(std::string message);

    const char* what() const noexcept override;

private:
    std::string message_;
};

}  // namespace velko::qavclient
