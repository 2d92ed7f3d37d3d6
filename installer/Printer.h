#pragma once

#include <string>
#include <vector>

namespace velko::installer::application {

// Receives the environment report as a stream of structural calls. The
// analysis driver calls it from its worker thread only; the caller guarantees
// that lists and tables never nest and are closed in order (except when an
// exception ends the run inside one).
class Printer {
public:
    virtual void title(const wchar_t* text) = 0;
    virtual void separator() = 0;
    // status: 0 neutral, 1 good, 2 bad; anything else shows as neutral.
    virtual void keyValue(const wchar_t* key, const std::wstring& value, int status) = 0;
    virtual void beginList() = 0;
    virtual void listItem(const std::wstring& text) = 0;
    virtual void endList() = 0;
    virtual void beginTable(const std::vector<const wchar_t*>& headers) = 0;
    virtual void tableRow(const std::vector<std::wstring>& cells) = 0;
    virtual void endTable() = 0;
    virtual void success(const wchar_t* text) = 0;
    virtual void failure(const wchar_t* text) = 0;
    virtual void progress(float value) = 0;
    virtual void endItem() = 0;

protected:
    // Implementations live on their caller's stack and are never deleted
    // through this interface.
    ~Printer() = default;
};

}  // namespace velko::installer::application
