#include "foundation/Logger.h"

#include <filesystem>
#include <sstream>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/file.hpp>

#include "platform/Folders.h"

namespace logging = boost::log;

namespace {

// The log file's folder, or nothing when no roaming folder is known. The path
// is used as the platform gives it; narrowing it code unit by code unit would
// corrupt characters above U+00FF in a user's folder name.
std::optional<std::filesystem::path> logFolder() {
    auto roaming = velko::platform::roamingAppDataFolder();
    if (!roaming) return std::nullopt;
    return *roaming / "VelkoInstaller";
}

}  // namespace

BOOST_LOG_GLOBAL_LOGGER_INIT(my_logger,
                             boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>) {
    boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level> logger;

    const auto core = logging::core::get();
    logging::add_common_attributes();
    core->set_filter(logging::trivial::severity >= logging::trivial::info);
    // A failing sink (folder not writable, disk full) would otherwise throw out
    // of the logging call, which runs inside the callers' own error handlers.
    core->set_exception_handler(logging::make_exception_suppressor());

    const auto folder = logFolder();
    if (!folder) {
        // Without a folder there is no file; with no sink at all the library
        // would print every record on standard output instead.
        core->set_logging_enabled(false);
        return logger;
    }
    try {
        logging::add_file_log(logging::keywords::file_name = (*folder / "VelkoInstaller.txt").string(),
                              logging::keywords::auto_flush = true,
                              logging::keywords::format = "%TimeStamp%: %Message%");
    } catch (...) {
        core->set_logging_enabled(false);
    }
    return logger;
}

namespace {

// The first call builds the logger through the global-logger storage. The
// storage guards that with a once-only block inside the logging library,
// which the thread checker cannot see into; a function-local static gives
// the same guarantee in a form that every tool understands.
my_logger::logger_type& processLogger() {
    static my_logger::logger_type& logger = my_logger::get();
    return logger;
}

}  // namespace

namespace velko {

void logMessage(std::string message) {
    try {
        auto& logger = processLogger();
        BOOST_LOG_SEV(logger, logging::trivial::error) << message;
    } catch (...) {
        // Nothing to report to: the log itself is what failed.
    }
}

std::string errorLine(const std::string& what, const std::string& sourceName, int line) {
    std::ostringstream text;
    text << "[ERRO]: " << what << "\nEm: " << sourceName << ", " << line;
    return text.str();
}

void logFailure(const std::exception& e, const std::string& sourceName, int line) {
    logMessage(errorLine(e.what(), sourceName, line));
}

void logError(const std::string& what, const std::string& sourceName, int line) {
    logMessage(errorLine(what, sourceName, line));
}

std::string sourceFileStem(const char* path) {
    if (!path) return {};
    return std::filesystem::path(path).stem().string();
}

}  // namespace velko
