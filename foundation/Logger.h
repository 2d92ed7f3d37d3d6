#pragma once

#include <exception>
#include <string>

#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/trivial.hpp>

// The process-wide log: one thread-safe severity logger, created on first use,
// whose records at info and above go to VelkoInstaller/VelkoInstaller.txt in
// the roaming application-data folder. The file is replaced at the first
// record of each run.
BOOST_LOG_GLOBAL_LOGGER(my_logger,
                        boost::log::sources::severity_logger_mt<boost::log::trivial::severity_level>)

namespace velko {

// Writes one record at severity error with the message unchanged (narrow text,
// no conversion). Never throws: a log that cannot be written must not turn a
// failure that the caller survives into one it does not.
void logMessage(std::string message);

// The callers' error line: "[ERRO]: " + what + "\nEm: " + sourceName + ", " +
// line. In the file it spans two lines, the second beginning with "Em: ".
std::string errorLine(const std::string& what, const std::string& sourceName, int line);

// Logs errorLine(e.what(), sourceName, line), or errorLine(what, ...).
void logFailure(const std::exception& e, const std::string& sourceName, int line);
void logError(const std::string& what, const std::string& sourceName, int line);

// "detection/JreDetector.cpp" -> "JreDetector": the name a source file is
// known by in the error lines.
std::string sourceFileStem(const char* path);

}  // namespace velko

// Logs a caught exception with the current source file's stem and line.
#define VELKO_LOG_FAILURE(e) ::velko::logFailure((e), ::velko::sourceFileStem(__FILE__), __LINE__)
