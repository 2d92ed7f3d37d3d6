/*
 * Maps certificate policy OIDs to Portuguese descriptions with a binary search over a compiled-in
 * table of narrow dotted OIDs and UTF-8 texts. Components splits a dotted text into its non-empty
 * parts. allDigits and compareNumber order numeric parts by value, and compareText orders any
 * other part by code unit. oidLessImpl combines these into the table's order and works across char
 * and wchar_t, so a narrow table row can be compared with a wide query without converting either.
 * policyDescription searches with that order and then requires an exact text match, because the
 * order treats some distinct texts as equal.
 */
#include "signer/PolicyDescription.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "foundation/TextConversion.h"

namespace velko::signer {

namespace {

using policy_table::Row;

// Descriptions are UTF-8; callers receive them one byte per wide code unit.
// Rows not named after a specific text carry a neutral description of their
// kind and number.
constexpr Row kRows[] = {
    {"2.16.76.1.1", "DPC"},
    {"2.16.76.1.1.0", "DPC da AC Raiz"},
    {"2.16.76.1.1.1", "Declaração de Práticas de Certificação nº 1"},
    {"2.16.76.1.1.2", "Declaração de Práticas de Certificação nº 2"},
    {"2.16.76.1.1.3", "Declaração de Práticas de Certificação nº 3"},
    {"2.16.76.1.1.4", "Declaração de Práticas de Certificação nº 4"},
    {"2.16.76.1.1.5", "Declaração de Práticas de Certificação nº 5"},
    {"2.16.76.1.1.6", "Declaração de Práticas de Certificação nº 6"},
    {"2.16.76.1.1.7", "Declaração de Práticas de Certificação nº 7"},
    {"2.16.76.1.1.8", "Declaração de Práticas de Certificação nº 8"},
    {"2.16.76.1.1.9", "Declaração de Práticas de Certificação nº 9"},
    {"2.16.76.1.1.10", "Declaração de Práticas de Certificação nº 10"},
    {"2.16.76.1.1.11", "Declaração de Práticas de Certificação nº 11"},
    {"2.16.76.1.1.12", "Declaração de Práticas de Certificação nº 12"},
    {"2.16.76.1.1.13", "Declaração de Práticas de Certificação nº 13"},
    {"2.16.76.1.1.14", "Declaração de Práticas de Certificação nº 14"},
    {"2.16.76.1.1.15", "Declaração de Práticas de Certificação nº 15"},
    {"2.16.76.1.1.16", "Declaração de Práticas de Certificação nº 16"},
    {"2.16.76.1.1.17", "Declaração de Práticas de Certificação nº 17"},
    {"2.16.76.1.1.18", "Declaração de Práticas de Certificação nº 18"},
    {"2.16.76.1.1.19", "Declaração de Práticas de Certificação nº 19"},
    {"2.16.76.1.1.20", "Declaração de Práticas de Certificação nº 20"},
    {"2.16.76.1.1.21", "Declaração de Práticas de Certificação nº 21"},
    {"2.16.76.1.1.22", "Declaração de Práticas de Certificação nº 22"},
    {"2.16.76.1.1.23", "Declaração de Práticas de Certificação nº 23"},
    {"2.16.76.1.1.24", "Declaração de Práticas de Certificação nº 24"},
    {"2.16.76.1.1.25", "Declaração de Práticas de Certificação nº 25"},
    {"2.16.76.1.1.26", "Declaração de Práticas de Certificação nº 26"},
    {"2.16.76.1.1.27", "Declaração de Práticas de Certificação nº 27"},
    {"2.16.76.1.1.28", "Declaração de Práticas de Certificação nº 28"},
    {"2.16.76.1.1.29", "Declaração de Práticas de Certificação nº 29"},
    {"2.16.76.1.1.30", "Declaração de Práticas de Certificação nº 30"},
    {"2.16.76.1.1.31", "VAGO"},
    {"2.16.76.1.1.32", "Declaração de Práticas de Certificação nº 32"},
    {"2.16.76.1.1.33", "Declaração de Práticas de Certificação nº 33"},
    {"2.16.76.1.1.34", "Declaração de Práticas de Certificação nº 34"},
    {"2.16.76.1.1.35", "Declaração de Práticas de Certificação nº 35"},
    {"2.16.76.1.2", "PC"},
    {"2.16.76.1.2.1", "A1"},
    {"2.16.76.1.2.1.1", "Política de Certificado de Assinatura Digital do Tipo A1 nº 1"},
    {"2.16.76.1.2.1.2", "Política de Certificado de Assinatura Digital do Tipo A1 nº 2"},
    {"2.16.76.1.2.1.3", "Política de Certificado de Assinatura Digital do Tipo A1 nº 3"},
    {"2.16.76.1.2.1.4", "Política de Certificado de Assinatura Digital do Tipo A1 nº 4"},
    {"2.16.76.1.2.1.5", "Política de Certificado de Assinatura Digital do Tipo A1 nº 5"},
    {"2.16.76.1.2.1.6", "Política de Certificado de Assinatura Digital do Tipo A1 nº 6"},
    {"2.16.76.1.2.1.7", "Política de Certificado de Assinatura Digital do Tipo A1 nº 7"},
    {"2.16.76.1.2.1.8", "Política de Certificado de Assinatura Digital do Tipo A1 nº 8"},
    {"2.16.76.1.2.1.9", "Política de Certificado de Assinatura Digital do Tipo A1 nº 9"},
    {"2.16.76.1.2.1.10", "Política de Certificado de Assinatura Digital do Tipo A1 nº 10"},
    {"2.16.76.1.2.1.11", "Política de Certificado de Assinatura Digital do Tipo A1 nº 11"},
    {"2.16.76.1.2.1.12", "Política de Certificado de Assinatura Digital do Tipo A1 nº 12"},
    {"2.16.76.1.2.1.13", "Política de Certificado de Assinatura Digital do Tipo A1 nº 13"},
    {"2.16.76.1.2.1.14", "Política de Certificado de Assinatura Digital do Tipo A1 nº 14"},
    {"2.16.76.1.2.1.15", "Política de Certificado de Assinatura Digital do Tipo A1 nº 15"},
    {"2.16.76.1.2.1.16", "Política de Certificado de Assinatura Digital do Tipo A1 nº 16"},
    {"2.16.76.1.2.1.17", "Política de Certificado de Assinatura Digital do Tipo A1 nº 17"},
    {"2.16.76.1.2.1.18", "Política de Certificado de Assinatura Digital do Tipo A1 nº 18"},
    {"2.16.76.1.2.1.19", "Política de Certificado de Assinatura Digital do Tipo A1 nº 19"},
    {"2.16.76.1.2.1.20", "Política de Certificado de Assinatura Digital do Tipo A1 nº 20"},
    {"2.16.76.1.2.1.21", "Política de Certificado de Assinatura Digital do Tipo A1 nº 21"},
    {"2.16.76.1.2.1.22", "Política de Certificado de Assinatura Digital do Tipo A1 nº 22"},
    {"2.16.76.1.2.1.23", "Política de Certificado de Assinatura Digital do Tipo A1 nº 23"},
    {"2.16.76.1.2.1.24", "Política de Certificado de Assinatura Digital do Tipo A1 nº 24"},
    {"2.16.76.1.2.1.25", "Política de Certificado de Assinatura Digital do Tipo A1 nº 25"},
    {"2.16.76.1.2.1.26", "Política de Certificado de Assinatura Digital do Tipo A1 nº 26"},
    {"2.16.76.1.2.1.27", "Política de Certificado de Assinatura Digital do Tipo A1 nº 27"},
    {"2.16.76.1.2.1.28", "Política de Certificado de Assinatura Digital do Tipo A1 nº 28"},
    {"2.16.76.1.2.1.29", "Política de Certificado de Assinatura Digital do Tipo A1 nº 29"},
    {"2.16.76.1.2.1.30", "Política de Certificado de Assinatura Digital do Tipo A1 nº 30"},
    {"2.16.76.1.2.2", "A2"},
    {"2.16.76.1.2.2.1", "Política de Certificado de Assinatura Digital do Tipo A2 nº 1"},
    {"2.16.76.1.2.2.2", "Política de Certificado de Assinatura Digital do Tipo A2 nº 2"},
    {"2.16.76.1.2.2.3", "Política de Certificado de Assinatura Digital do Tipo A2 nº 3"},
    {"2.16.76.1.2.2.4", "Política de Certificado de Assinatura Digital do Tipo A2 nº 4"},
    {"2.16.76.1.2.2.5", "Política de Certificado de Assinatura Digital do Tipo A2 nº 5"},
    {"2.16.76.1.2.2.6", "Política de Certificado de Assinatura Digital do Tipo A2 nº 6"},
    {"2.16.76.1.2.2.7", "Política de Certificado de Assinatura Digital do Tipo A2 nº 7"},
    {"2.16.76.1.2.3", "A3"},
    {"2.16.76.1.2.3.1", "Política de Certificado de Assinatura Digital do Tipo A3 nº 1"},
    {"2.16.76.1.2.3.2", "Política de Certificado de Assinatura Digital do Tipo A3 nº 2"},
    {"2.16.76.1.2.3.3", "Política de Certificado de Assinatura Digital do Tipo A3 nº 3"},
    {"2.16.76.1.2.3.4", "Política de Certificado de Assinatura Digital do Tipo A3 nº 4"},
    {"2.16.76.1.2.3.5", "Política de Certificado de Assinatura Digital do Tipo A3 nº 5"},
    {"2.16.76.1.2.3.6", "Política de Certificado de Assinatura Digital do Tipo A3 nº 6"},
    {"2.16.76.1.2.3.7", "Política de Certificado de Assinatura Digital do Tipo A3 nº 7"},
    {"2.16.76.1.2.3.8", "Política de Certificado de Assinatura Digital do Tipo A3 nº 8"},
    {"2.16.76.1.2.3.9", "Política de Certificado de Assinatura Digital do Tipo A3 nº 9"},
    {"2.16.76.1.2.3.10", "Política de Certificado de Assinatura Digital do Tipo A3 nº 10"},
    {"2.16.76.1.2.3.11", "Política de Certificado de Assinatura Digital do Tipo A3 nº 11"},
    {"2.16.76.1.2.3.12", "Política de Certificado de Assinatura Digital do Tipo A3 nº 12"},
    {"2.16.76.1.2.3.13", "Política de Certificado de Assinatura Digital do Tipo A3 nº 13"},
    {"2.16.76.1.2.3.14", "Política de Certificado de Assinatura Digital do Tipo A3 nº 14"},
    {"2.16.76.1.2.3.15", "Política de Certificado de Assinatura Digital do Tipo A3 nº 15"},
    {"2.16.76.1.2.3.16", "Política de Certificado de Assinatura Digital do Tipo A3 nº 16"},
    {"2.16.76.1.2.3.17", "Política de Certificado de Assinatura Digital do Tipo A3 nº 17"},
    {"2.16.76.1.2.3.18", "Política de Certificado de Assinatura Digital do Tipo A3 nº 18"},
    {"2.16.76.1.2.3.19", "Política de Certificado de Assinatura Digital do Tipo A3 nº 19"},
    {"2.16.76.1.2.3.20", "Política de Certificado de Assinatura Digital do Tipo A3 nº 20"},
    {"2.16.76.1.2.3.21", "Política de Certificado de Assinatura Digital do Tipo A3 nº 21"},
    {"2.16.76.1.2.3.22", "Política de Certificado de Assinatura Digital do Tipo A3 nº 22"},
    {"2.16.76.1.2.3.23", "Política de Certificado de Assinatura Digital do Tipo A3 nº 23"},
    {"2.16.76.1.2.3.24", "Política de Certificado de Assinatura Digital do Tipo A3 nº 24"},
    {"2.16.76.1.2.3.25", "Política de Certificado de Assinatura Digital do Tipo A3 nº 25"},
    {"2.16.76.1.2.3.26", "Política de Certificado de Assinatura Digital do Tipo A3 nº 26"},
    {"2.16.76.1.2.3.27", "Política de Certificado de Assinatura Digital do Tipo A3 nº 27"},
    {"2.16.76.1.2.4", "A4"},
    {"2.16.76.1.2.4.1", "Política de Certificado de Assinatura Digital do Tipo A4 nº 1"},
    {"2.16.76.1.2.4.2", "Política de Certificado de Assinatura Digital do Tipo A4 nº 2"},
    {"2.16.76.1.2.4.3", "Política de Certificado de Assinatura Digital do Tipo A4 nº 3"},
    {"2.16.76.1.2.4.4", "Política de Certificado de Assinatura Digital do Tipo A4 nº 4"},
    {"2.16.76.1.2.4.5", "Política de Certificado de Assinatura Digital do Tipo A4 nº 5"},
    {"2.16.76.1.2.4.6", "Política de Certificado de Assinatura Digital do Tipo A4 nº 6"},
    {"2.16.76.1.2.4.7", "Política de Certificado de Assinatura Digital do Tipo A4 nº 7"},
    {"2.16.76.1.2.4.8", "Política de Certificado de Assinatura Digital do Tipo A4 nº 8"},
    {"2.16.76.1.2.4.9", "VAGO"},
    {"2.16.76.1.2.4.10", "Política de Certificado de Assinatura Digital do Tipo A4 nº 10"},
    {"2.16.76.1.2.4.11", "VAGO"},
    {"2.16.76.1.2.4.12", "Política de Certificado de Assinatura Digital do Tipo A4 nº 12"},
    {"2.16.76.1.2.101", "S1"},
    {"2.16.76.1.2.101.1", "Política de Certificado de Sigilo do Tipo S1 nº 1"},
    {"2.16.76.1.2.101.2", "Política de Certificado de Sigilo do Tipo S1 nº 2"},
    {"2.16.76.1.2.101.3", "Política de Certificado de Sigilo do Tipo S1 nº 3"},
    {"2.16.76.1.2.101.4", "Política de Certificado de Sigilo do Tipo S1 nº 4"},
    {"2.16.76.1.2.101.5", "Política de Certificado de Sigilo do Tipo S1 nº 5"},
    {"2.16.76.1.2.101.6", "Política de Certificado de Sigilo do Tipo S1 nº 6"},
    {"2.16.76.1.2.101.7", "Política de Certificado de Sigilo do Tipo S1 nº 7"},
    {"2.16.76.1.2.101.8", "Política de Certificado de Sigilo do Tipo S1 nº 8"},
    {"2.16.76.1.2.101.9", "Política de Certificado de Sigilo do Tipo S1 nº 9"},
    {"2.16.76.1.2.102", "S2"},
    {"2.16.76.1.2.102.1", "Política de Certificado de Sigilo do Tipo S2 nº 1"},
    {"2.16.76.1.2.102.2", "Política de Certificado de Sigilo do Tipo S2 nº 2"},
    {"2.16.76.1.2.102.3", "Política de Certificado de Sigilo do Tipo S2 nº 3"},
    {"2.16.76.1.2.102.4", "Política de Certificado de Sigilo do Tipo S2 nº 4"},
    {"2.16.76.1.2.102.5", "Política de Certificado de Sigilo do Tipo S2 nº 5"},
    {"2.16.76.1.2.102.6", "Política de Certificado de Sigilo do Tipo S2 nº 6"},
    {"2.16.76.1.2.103", "S3"},
    {"2.16.76.1.2.103.1", "Política de Certificado de Sigilo do Tipo S3 nº 1"},
    {"2.16.76.1.2.103.2", "VAGO"},
    {"2.16.76.1.2.103.3", "Política de Certificado de Sigilo do Tipo S3 nº 3"},
    {"2.16.76.1.2.103.4", "Política de Certificado de Sigilo do Tipo S3 nº 4"},
    {"2.16.76.1.2.103.5", "Política de Certificado de Sigilo do Tipo S3 nº 5"},
    {"2.16.76.1.2.103.6", "Política de Certificado de Sigilo do Tipo S3 nº 6"},
    {"2.16.76.1.2.103.7", "Política de Certificado de Sigilo do Tipo S3 nº 7"},
    {"2.16.76.1.2.103.8", "Política de Certificado de Sigilo do Tipo S3 nº 8"},
    {"2.16.76.1.2.104", "S4"},
    {"2.16.76.1.2.104.1", "Política de Certificado de Sigilo do Tipo S4 nº 1"},
    {"2.16.76.1.2.104.2", "VAGO"},
    {"2.16.76.1.2.104.3", "Política de Certificado de Sigilo do Tipo S4 nº 3"},
    {"2.16.76.1.2.104.4", "Política de Certificado de Sigilo do Tipo S4 nº 4"},
    {"2.16.76.1.2.104.5", "Política de Certificado de Sigilo do Tipo S4 nº 5"},
    {"2.16.76.1.2.104.6", "Política de Certificado de Sigilo do Tipo S4 nº 6"},
    {"2.16.76.1.2.201", "PC de AC"},
    {"2.16.76.1.2.201.1", "Política de Certificado de Autoridade Certificadora nº 1"},
    {"2.16.76.1.2.201.2", "Política de Certificado de Autoridade Certificadora nº 2"},
    {"2.16.76.1.2.201.3", "Política de Certificado de Autoridade Certificadora nº 3"},
    {"2.16.76.1.2.201.4", "Política de Certificado de Autoridade Certificadora nº 4"},
    {"2.16.76.1.2.201.5", "Política de Certificado de Autoridade Certificadora nº 5"},
    {"2.16.76.1.2.201.6", "Política de Certificado de Autoridade Certificadora nº 6"},
    {"2.16.76.1.2.201.7", "Política de Certificado de Autoridade Certificadora nº 7"},
    {"2.16.76.1.2.303", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.1", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.2", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.3", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.4", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.5", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.6", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.303.7", "PC de Carimbo de Tempo T3"},
    {"2.16.76.1.2.304", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.1", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.2", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.3", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.4", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.5", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.6", "PC de Carimbo de Tempo T4"},
    {"2.16.76.1.2.304.7", "PC de Carimbo de Tempo T4"},
};

// Walks the non-empty components of a dotted text.
template <typename Char>
class Components {
public:
    // Holds only a view, so the text it walks must outlive the object; walking starts at the first
    // code unit.
    explicit Components(std::basic_string_view<Char> text) : text_(text) {}

    // The next non-empty component, or an empty view at the end.
    std::basic_string_view<Char> next() {
        while (pos_ < text_.size() && text_[pos_] == Char('.')) ++pos_;
        // Skipping every run of dots first is what makes "2..16" and ".2.16." both walk as 2 then
        // 16. start is the first code unit of the component, or the end of the text when only dots
        // were left.
        std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != Char('.')) ++pos_;
        // At the end start equals size, so the result is empty and every later call stays empty.
        // An empty view therefore only ever means the walk is over, never an empty component.
        return text_.substr(start, pos_ - start);
    }

private:
    std::basic_string_view<Char> text_;
    // Index of the next unread code unit; it only moves forward and never past text_.size().
    std::size_t pos_ = 0;
};

// True when every code unit is an ASCII digit 0 to 9. An empty text also answers true, but
// oidLessImpl only calls this on the non-empty components that next returns.
template <typename Char>
bool allDigits(std::basic_string_view<Char> s) {
    return std::all_of(s.begin(), s.end(), [](Char c) { return c >= Char('0') && c <= Char('9'); });
}

// Maps a code unit to a non-negative number, so narrow and wide texts can be compared on one
// scale.
template <typename Char>
unsigned long codeOf(Char c) {
    // Single-byte characters go through unsigned char so that bytes at or above 0x80 compare as
    // 128 to 255 rather than as negative numbers. This keeps a narrow text ordered like its wide
    // form with one byte per code unit.
    if constexpr (sizeof(Char) == 1)
        return static_cast<unsigned char>(c);
    else
        return static_cast<unsigned long>(c);
}

// Compares two texts code unit by code unit: <0, 0 or >0.
template <typename A, typename B>
int compareText(std::basic_string_view<A> a, std::basic_string_view<B> b) {
    // Compares the common prefix first, and length decides only when that prefix is equal. So "ab"
    // comes before "abc", and both come after "aa".
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned long ca = codeOf(a[i]), cb = codeOf(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Numeric comparison of two digit strings of any length (no conversion, so
// no overflow): leading zeros do not count, then the longer is the larger.
template <typename A, typename B>
int compareNumber(std::basic_string_view<A> a, std::basic_string_view<B> b) {
    // Drops leading zeros so that "007" becomes "7". A component of only zeros becomes empty, so
    // "0" and "000" compare equal.
    auto strip = [](auto s) {
        std::size_t i = 0;
        while (i < s.size() && s[i] == '0') ++i;
        return s.substr(i);
    };
    auto sa = strip(a);
    auto sb = strip(b);
    // Once leading zeros are gone, a longer digit string is the larger number. For "7" against
    // "10" that is 1 digit against 2, giving -1 without converting either.
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    // At the same length, text order is numeric order because the digits 0 to 9 have ascending
    // codes. For example, "19" against "21" gives -1 at the first digit.
    return compareText(sa, sb);
}

// Strict weak order on dotted OIDs of either character type; it is the body of oidLess and of the
// table search.
template <typename A, typename B>
bool oidLessImpl(std::basic_string_view<A> a, std::basic_string_view<B> b) {
    // Each side gets a walker of its own character type, so a narrow row and a wide query step
    // through their components in parallel.
    Components<A> ca(a);
    Components<B> cb(b);
    // Ends at the first pair of components that differ, or when one side runs out. Both running
    // out together means the two are order-equal, and the answer is false.
    for (;;) {
        auto x = ca.next();
        auto y = cb.next();
        // When a is exhausted, it is less only if b still has a component. So "2.16" comes before
        // "2.16.76", while "2.16" against "2.16." is equal because the trailing dot yields
        // nothing.
        if (x.empty()) return !y.empty();
        if (y.empty()) return false;
        // A mixed pair is settled by kind alone. For "2.5" against "2.x", x is numeric and y is
        // not, so dx is true and a is less; text components are only ever compared with text
        // components.
        bool dx = allDigits(x), dy = allDigits(y);
        if (dx != dy) return dx;  // numbers before anything else
        // Numbers compare by value and other components code unit by code unit; equal components
        // move the loop on to the next pair.
        int c = dx ? compareNumber(x, y) : compareText(x, y);
        if (c != 0) return c < 0;
    }
}

}  // namespace

namespace policy_table {

// Pointer to the first of the static rows, valid for the whole run of the program; pair it with
// rowCount.
const Row* rows() { return kRows; }
// std::size of the array, so the count follows the table's length at compile time.
std::size_t rowCount() { return std::size(kRows); }

bool oidLess(const std::wstring& a, const std::wstring& b) {
    // The views borrow a and b for this call only.
    return oidLessImpl(std::wstring_view(a), std::wstring_view(b));
}

}  // namespace policy_table

// Any OID not in the table gives the empty string. This includes OIDs ordered after every row,
// which the found == end test catches.
std::wstring policyDescription(const std::wstring& oid) {
    const std::wstring_view wanted(oid);
    const Row* end = std::end(kRows);
    // Binary search for the first row not less than the query, which relies on kRows being sorted
    // by oidLessImpl. The comparator takes the row's narrow OID and the wide query directly, so
    // nothing is converted per probe.
    const Row* found = std::lower_bound(std::begin(kRows), end, wanted, [](const Row& row, std::wstring_view arg) {
        return oidLessImpl(std::string_view(row.oid), arg);
    });
    // The order ignores empty components and leading zeros; only the exact
    // text is a match.
    if (found == end || compareText(std::string_view(found->oid), wanted) != 0) return {};
    // Reached only on an exact match; the description is widened by toWide.
    return toWide(found->description);
}

}  // namespace velko::signer
