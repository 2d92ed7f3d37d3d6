#include "gui/EmitterFailureText.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/Utf8.h"

QString exceptionTypeName(const std::exception& e) {
    const std::type_info& type = typeid(e);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

QString failureText(const std::exception_ptr& failure) {
    if (!failure)
        return QStringLiteral("\nERRO GERAL\n");
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QStringLiteral("\nERRO - ") + exceptionTypeName(e) + QStringLiteral(" / ") +
               QString::fromStdWString(velko::platform::fromUtf8(e.what())) + QStringLiteral("\n");
    } catch (...) {
        return QStringLiteral("\nERRO GERAL\n");
    }
}
