/*
 * Builds the report line for a worker's failed task: the demangled dynamic type and UTF-8 message
 * of a standard exception, or a generic line for a null or non-standard failure.
 */
#include "gui/EmitterFailureText.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/Utf8.h"

namespace {

QString typeName(const std::type_info& type) {
    int status = 0;
    // The demangled name is allocated with malloc, hence free as the deleter; on a nonzero status
    // the raw mangled name is used instead.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

}  // namespace

QString failureText(const std::exception_ptr& failure) {
    if (!failure)
        return QStringLiteral("\nERRO GERAL\n");
    try {
        // Rethrowing is the only way to learn what an exception_ptr holds.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QStringLiteral("\nERRO - ") + typeName(typeid(e)) + QStringLiteral(" / ") +
               QString::fromStdWString(velko::platform::fromUtf8(e.what())) + QStringLiteral("\n");
    } catch (...) {
        return QStringLiteral("\nERRO GERAL\n");
    }
}
