#pragma once

#include <exception>

#include <QString>

// The line a background worker reports when its task ends with an exception:
// "\nERRO - " + the exception's type name (demangled) + " / " + its message +
// "\n" for a standard exception, "\nERRO GERAL\n" for anything else. The
// message is read as UTF-8, any byte that is not as Latin-1. Not escaped: a
// caller that puts it into HTML escapes it.
QString failureText(const std::exception_ptr& failure);
