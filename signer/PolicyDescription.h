#pragma once

#include <cstddef>
#include <string>

namespace velko::signer {

// The Portuguese description of an ICP-Brasil certificate policy or practice
// statement OID given in dotted decimal ("2.16.76.1.2.3" gives "A3"), or the
// empty text when the OID is not in the program's table. Only the exact dotted
// text matches: leading zeros, empty components and names do not.
//
// The returned wide text carries the UTF-8 bytes of the description, one byte
// per code unit: velko::toNarrow of it is the description in UTF-8, which is
// how every screen and message reads it. Never throws.
std::wstring policyDescription(const std::wstring& oid);

namespace policy_table {

struct Row {
    const char* oid;
    const char* description;  // UTF-8
};

// The compiled-in table, sorted by oidLess, each OID once.
const Row* rows();
std::size_t rowCount();

// Order of dotted OIDs: component by component, numerically (any length of
// digits, no overflow); a proper prefix sorts first; empty components are
// ignored. A component that is not all digits sorts after every numeric one
// (by its text among its kind), so the order stays strict and total.
bool oidLess(const std::wstring& a, const std::wstring& b);

}  // namespace policy_table

}  // namespace velko::signer
