#pragma once

#include <string>
#include <vector>

namespace velko::platform {

// Codes of a launch that did not start, with the values the Windows shell
// gives them, so callers keep their messages.
namespace launch {
constexpr int Started = 0;
constexpr int FileNotFound = 2;
constexpr int PathNotFound = 3;
constexpr int AccessDenied = 5;
constexpr int OutOfMemory = 8;
constexpr int BadFormat = 11;
constexpr int SharingViolation = 26;
constexpr int GeneralFailure = 31;
}  // namespace launch

// Splits a command-line parameter text into arguments as Windows programs
// read theirs: blanks and tabs separate, double quotes group (a doubled quote
// inside a group is one quote), and backslashes are literal except before a
// quote, where each pair gives one backslash and an odd one escapes the quote.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Starts program with arguments, without a shell, hidden: standard input and
// output on /dev/null, no other descriptor of this process, a session of its
// own, default signal handling. The owner's execute permission is added to a
// regular file that lacks it. The program is not waited for; a detached thread
// reaps it when it ends. Returns launch::Started, or the code of the failure
// (a script without its "#!" line is BadFormat).
int startDetached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace velko::platform
