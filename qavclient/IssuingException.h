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

// The server answered a certificate request with its refusal: nothing was
// issued for that request, so a new attempt may start with a new key. Every
// other failure of the submission (a broken transfer, a time-out, a reply that
// is no answer) leaves open whether a certificate was issued.
class RequestRefusedException : public IssuingException {
public:
    using IssuingException::IssuingException;
};

}  // namespace velko::qavclient
