// The WQL parser and the LIKE matcher over arbitrary bytes. The bytes are
// read as a query; when it parses, its condition is evaluated against a small
// object, and the bytes are also tried as a LIKE pattern and as its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/WmiQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::wstring text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i) text.push_back(static_cast<wchar_t>(data[i]));

    using namespace velko::platform;
    WmiObject object;
    object.set(L"Name", std::wstring(L"CriptoToken Plus 72K"));
    object.set(L"Status", std::wstring(L"OK"));
    object.set(L"Manufacturer", WmiValue{});
    object.set(L"ConfigManagerErrorCode", std::uint64_t{0});

    if (auto query = parseWql(text); query && query->where) {
        (void)wqlMatches(*query->where, object);
        std::vector<std::wstring> names;
        wqlConditionProperties(*query->where, names);
    }
    const std::size_t half = text.size() / 2;
    (void)wqlLike(text.substr(0, half), text.substr(half));
    (void)wqlLike(L"CriptoToken Plus 72K", text);
    return 0;
}
