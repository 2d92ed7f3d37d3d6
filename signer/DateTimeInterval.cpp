/*
 * Stores a validity interval as two immutable Boost ptime values behind a shared const
 * implementation, so copies of a DateTimeInterval share them. The default interval reads the local
 * wall clock. parseTime and formatTime convert between text and ptime through Boost date-time
 * facets installed on a classic locale.
 */
#include "signer/DateTimeInterval.h"

#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace velko::signer {

namespace pt = boost::posix_time;

class DateTimeInterval::DateTimeIntervalImpl {
public:
    DateTimeIntervalImpl(pt::ptime b, pt::ptime e) : begin(b), end(e) {}
    const pt::ptime begin;
    const pt::ptime end;
};

namespace {

// Reads the calendar clock and converts it with POSIX localtime_r into broken-down local time.
// ptime_from_tm turns that into an instant with no time zone, at second resolution.
pt::ptime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &local))
        throw std::runtime_error("could not convert calendar time to local time");
    return pt::ptime_from_tm(local);
}

}  // namespace

DateTimeInterval::DateTimeInterval() {
    const pt::ptime begin = localNow();
    // This is a second clock read: when a second boundary falls between the two calls, end is one
    // second after begin.
    const pt::ptime end = localNow();
    impl_ = std::make_shared<const DateTimeIntervalImpl>(begin, end);
}

DateTimeInterval::DateTimeInterval(const pt::ptime& begin, const pt::ptime& end)
    : impl_(std::make_shared<const DateTimeIntervalImpl>(begin, end)) {}

pt::ptime DateTimeInterval::getBegin() const { return impl_->begin; }
pt::ptime DateTimeInterval::getEnd() const { return impl_->end; }

std::string DateTimeInterval::getBeginString(const std::string& format) const {
    return formatTime(impl_->begin, format);
}

std::string DateTimeInterval::getEndString(const std::string& format) const { return formatTime(impl_->end, format); }

pt::ptime parseTime(const std::string& text, const std::string& format) {
    pt::ptime result(boost::date_time::not_a_date_time);
    std::istringstream in(text);
    // The classic base keeps the parse independent of the global locale; only the time facet
    // carries the caller's format, and the locale takes ownership of the new facet.
    in.imbue(std::locale(std::locale::classic(), new pt::time_input_facet(format)));
    try {
        in >> result;
    } catch (const std::exception&) {
        // Out-of-range fields (month 13, ...) throw instead of setting the fail state.
        return pt::ptime(boost::date_time::not_a_date_time);
    }
    if (in.fail()) return pt::ptime(boost::date_time::not_a_date_time);
    return result;
}

std::string formatTime(const pt::ptime& instant, const std::string& format) {
    std::ostringstream out;
    out.imbue(std::locale(std::locale::classic(), new pt::time_facet(format.c_str())));
    out << instant;
    return out.str();
}

}  // namespace velko::signer
