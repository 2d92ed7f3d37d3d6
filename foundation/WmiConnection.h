#pragma once

#include <memory>
#include <string>

namespace velko {

class WmiConnection;

// The outcome of one query: the objects still to be walked and the current
// one. Walk it with next(): each call lets go of the current object and takes
// the following one; false means none is left (and there is no current
// object). It owns what it holds and can be moved but not copied, so nothing
// is ever released twice; a moved-from result walks as an empty one.
class WmiResult {
public:
    WmiResult() noexcept;
    ~WmiResult();
    WmiResult(WmiResult&& other) noexcept;
    WmiResult& operator=(WmiResult&& other) noexcept;
    WmiResult(const WmiResult&) = delete;
    WmiResult& operator=(const WmiResult&) = delete;

    bool next();
    bool hasCurrent() const noexcept;

private:
    friend class WmiConnection;
    struct Rows;
    explicit WmiResult(std::unique_ptr<Rows> rows) noexcept;
    std::unique_ptr<Rows> rows_;
};

// Read access to the management service's classes (namespace ROOT\CIMV2) for
// the probe that holds it. Each probe makes its own on the thread that runs it.
class WmiConnection {
public:
    WmiConnection();
    ~WmiConnection();
    WmiConnection(const WmiConnection&) = delete;
    WmiConnection& operator=(const WmiConnection&) = delete;

    // Runs a WQL query. Failure throws std::runtime_error "Query for operating
    // system name failed. Error code = 0x" + the service's code in lower-case
    // hexadecimal (for every query alike).
    WmiResult query(const std::wstring& wql);

    // The property of the result's current object as text: "" for a null
    // value, decimal text for a number. A property the object does not have,
    // or a result without a current object, also gives "".
    static std::wstring getString(const WmiResult& row, const std::wstring& property);
};

}  // namespace velko
