#pragma once

#include <memory>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace velko::signer {

// A validity interval: two instants at second resolution without a time zone
// (a certificate's UTC times as written, or local time for the default
// interval). Copies share the instants; nothing changes them.
class DateTimeInterval {
public:
    class DateTimeIntervalImpl;

    // Begin and end are the current local time. Throws std::runtime_error
    // "could not convert calendar time to local time" when the system has none.
    DateTimeInterval();
    DateTimeInterval(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end);

    boost::posix_time::ptime getBegin() const;
    boost::posix_time::ptime getEnd() const;
    // The instant written with a date-time format such as "%d/%m/%Y".
    std::string getBeginString(const std::string& format) const;
    std::string getEndString(const std::string& format) const;

private:
    std::shared_ptr<const DateTimeIntervalImpl> impl_;
};

// Reads a time text with a date-time input format; not-a-date-time when the
// text does not match.
boost::posix_time::ptime parseTime(const std::string& text, const std::string& format);

// Writes an instant with a date-time output format.
std::string formatTime(const boost::posix_time::ptime& instant, const std::string& format);

}  // namespace velko::signer
