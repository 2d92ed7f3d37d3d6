/*
 * Parses the WQL subset SELECT list FROM class [WHERE condition] and evaluates conditions against
 * the property lists of WmiObject. Lexer turns the text into tokens. Parser, a recursive descent
 * in which OR binds looser than AND, builds a WqlQuery whose condition is a tree of And and Or
 * nodes over Equal and Like comparisons. wqlMatches walks that tree, turns each property value
 * into text with wmiValueText and compares it with wqlEquals or with wqlLike; wqlLike compiles the
 * pattern into LikeSteps. Every name and text comparison goes through fold.
 */
#include "platform/WmiQuery.h"

#include <cstddef>

namespace velko::platform {
namespace {

// Letters of ASCII and Latin-1 fold to lower case; the texts the service
// compares (device names, update numbers) stay within that range.
wchar_t fold(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
    // The Latin-1 capitals from 0xC0 to 0xDE sit 32 below their lower-case forms. 0xD7, the
    // multiplication sign, is skipped, and 0xDF is left unchanged.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
    return c;
}

// Deeper nesting of parentheses than any real condition needs is refused, so
// that a hostile query cannot exhaust the stack.
constexpr int kMaxDepth = 64;

enum class Tok { End, Ident, Text, Star, Comma, LParen, RParen, Equal, Bad };

struct Token {
    Tok kind = Tok::End;
    std::wstring text;
};

class Lexer {
public:
    explicit Lexer(std::wstring_view text) : text_(text) {}

    // Identifiers are ASCII letters, digits and '_', and do not start with a digit. A bare number,
    // '<' or any other character gives Bad, which no grammar rule accepts, so the query fails.
    Token next() {
        while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
        if (pos_ >= text_.size()) return {Tok::End, {}};
        const wchar_t c = text_[pos_];
        if (isIdentStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && isIdentPart(text_[pos_])) ++pos_;
            return {Tok::Ident, std::wstring(text_.substr(start, pos_ - start))};
        }
        if (c == L'\'' || c == L'"') return quoted(c);
        ++pos_;
        switch (c) {
        case L'*': return {Tok::Star, {}};
        case L',': return {Tok::Comma, {}};
        case L'(': return {Tok::LParen, {}};
        case L')': return {Tok::RParen, {}};
        case L'=': return {Tok::Equal, {}};
        default: return {Tok::Bad, {}};
        }
    }

private:
    static bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
    static bool isIdentStart(wchar_t c) {
        return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'_';
    }
    static bool isIdentPart(wchar_t c) { return isIdentStart(c) || (c >= L'0' && c <= L'9'); }

    // Each quote closes only itself, and a backslash takes the next character literally: 'it\'s'
    // gives it's. A text with no closing quote, or one that ends in a backslash, gives Bad.
    Token quoted(wchar_t quote) {
        ++pos_;
        std::wstring value;
        while (pos_ < text_.size()) {
            wchar_t c = text_[pos_++];
            if (c == quote) return {Tok::Text, std::move(value)};
            if (c == L'\\') {
                if (pos_ >= text_.size()) break;
                c = text_[pos_++];
            }
            value.push_back(c);
        }
        return {Tok::Bad, {}};  // unterminated text
    }

    std::wstring_view text_;
    std::size_t pos_ = 0;
};

class Parser {
public:
    // current_ always holds the next unread token, and the first one is read here.
    explicit Parser(std::wstring_view text) : lexer_(text) { advance(); }

    std::optional<WqlQuery> query() {
        WqlQuery q;
        if (!keyword(L"SELECT")) return std::nullopt;
        // '*' leaves properties empty, which the caller reads as all properties.
        if (current_.kind == Tok::Star) {
            advance();
        } else {
            do {
                // Reserved words can be neither property names nor class names, so "SELECT FROM
                // FROM X" fails.
                if (current_.kind != Tok::Ident || isReserved(current_.text)) return std::nullopt;
                q.properties.push_back(current_.text);
                advance();
            } while (accept(Tok::Comma));
        }
        if (!keyword(L"FROM")) return std::nullopt;
        if (current_.kind != Tok::Ident || isReserved(current_.text)) return std::nullopt;
        q.className = current_.text;
        advance();
        if (keyword(L"WHERE")) {
            auto condition = disjunction(0);
            if (!condition) return std::nullopt;
            q.where = std::move(*condition);
        }
        // Anything left after the query, such as a second WHERE, refuses the whole query.
        if (current_.kind != Tok::End) return std::nullopt;
        return q;
    }

private:
    void advance() { current_ = lexer_.next(); }

    bool accept(Tok kind) {
        if (current_.kind != kind) return false;
        advance();
        return true;
    }

    bool isKeyword(const wchar_t* word) const {
        return current_.kind == Tok::Ident && wqlEquals(current_.text, word);
    }

    bool keyword(const wchar_t* word) {
        if (!isKeyword(word)) return false;
        advance();
        return true;
    }

    static bool isReserved(const std::wstring& word) {
        for (const wchar_t* reserved : {L"SELECT", L"FROM", L"WHERE", L"AND", L"OR", L"LIKE"})
            if (wqlEquals(word, reserved)) return true;
        return false;
    }

    std::optional<WqlCondition> disjunction(int depth) {
        return joined(depth, L"OR", WqlCondition::Kind::Or);
    }

    // With kind Or each operand is an And chain; with kind And each operand is a primary. So A='1'
    // OR B='2' AND C='3' becomes Or[A, And[B, C]]. A single operand is returned as it is, not
    // wrapped. Chains are read by the loop, so only parentheses raise depth.
    std::optional<WqlCondition> joined(int depth, const wchar_t* word, WqlCondition::Kind kind) {
        auto first = kind == WqlCondition::Kind::Or ? joined(depth, L"AND", WqlCondition::Kind::And)
                                                    : primary(depth);
        if (!first) return std::nullopt;
        if (!isKeyword(word)) return first;
        WqlCondition all;
        all.kind = kind;
        all.operands.push_back(std::move(*first));
        while (keyword(word)) {
            auto more = kind == WqlCondition::Kind::Or ? joined(depth, L"AND", WqlCondition::Kind::And)
                                                       : primary(depth);
            if (!more) return std::nullopt;
            all.operands.push_back(std::move(*more));
        }
        return all;
    }

    std::optional<WqlCondition> primary(int depth) {
        if (accept(Tok::LParen)) {
            // Up to 64 levels of parentheses are allowed; the 65th refuses the query.
            if (depth + 1 > kMaxDepth) return std::nullopt;
            auto inner = disjunction(depth + 1);
            if (!inner || !accept(Tok::RParen)) return std::nullopt;
            return inner;
        }
        if (current_.kind != Tok::Ident || isReserved(current_.text)) return std::nullopt;
        WqlCondition comparison;
        comparison.property = current_.text;
        advance();
        if (accept(Tok::Equal)) {
            comparison.kind = WqlCondition::Kind::Equal;
        } else if (keyword(L"LIKE")) {
            comparison.kind = WqlCondition::Kind::Like;
        } else {
            return std::nullopt;
        }
        // The right side must be quoted text, so numbers are also written quoted, as '5'.
        if (current_.kind != Tok::Text) return std::nullopt;
        comparison.literal = current_.text;
        advance();
        return comparison;
    }

    Lexer lexer_;
    Token current_;
};

// One element of a compiled LIKE pattern.
struct LikeStep {
    // Run is '%', any sequence of characters, and is handled by wqlLike itself, so matches returns
    // false for it. One is '_', any single character; Char is one folded character; Set is a
    // bracket expression.
    enum class Kind { Run, One, Char, Set } kind = Kind::Char;
    wchar_t ch = 0;                                  // Char (folded)
    std::vector<std::pair<wchar_t, wchar_t>> ranges; // Set (folded bounds)
    bool negated = false;                            // Set

    bool matches(wchar_t c) const {
        c = fold(c);
        switch (kind) {
        case Kind::One: return true;
        case Kind::Char: return c == ch;
        case Kind::Set: {
            bool inside = false;
            for (const auto& [low, high] : ranges)
                if (c >= low && c <= high) inside = true;
            return inside != negated;
        }
        case Kind::Run: break;
        }
        return false;
    }
};

// Adjacent '%' collapse into one Run. '[' starts a set only if some ']' lies at least two
// characters further on; otherwise it is a plain character.
std::vector<LikeStep> compileLike(std::wstring_view pattern) {
    std::vector<LikeStep> steps;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        LikeStep step;
        if (c == L'%') {
            if (!steps.empty() && steps.back().kind == LikeStep::Kind::Run) continue;
            step.kind = LikeStep::Kind::Run;
        } else if (c == L'_') {
            step.kind = LikeStep::Kind::One;
        } else if (c == L'[' && pattern.find(L']', i + 2) != std::wstring_view::npos) {
            // "[]...]" and "[^]...]" take the first "]" as a member, as in SQL.
            std::size_t j = i + 1;
            step.kind = LikeStep::Kind::Set;
            if (pattern[j] == L'^') {
                step.negated = true;
                ++j;
            }
            // The member at j may itself be ']'. "[^]" passes the first test but finds no later
            // ']' here, so it falls back to a literal '[' with i unmoved, and '^' and ']' follow
            // as plain characters.
            const std::size_t close = pattern.find(L']', j + 1);
            if (close == std::wstring_view::npos) {
                step = LikeStep{};
                step.ch = fold(c);
            } else {
                for (std::size_t k = j; k < close; ++k) {
                    const wchar_t low = fold(pattern[k]);
                    // A '-' between two members makes a range with folded bounds, so "[A-Z]"
                    // becomes a to z. A '-' that comes first or last is a member, as in "[a-]". A
                    // range whose low bound exceeds its high bound matches nothing.
                    if (k + 2 < close && pattern[k + 1] == L'-') {
                        step.ranges.emplace_back(low, fold(pattern[k + 2]));
                        k += 2;
                    } else {
                        step.ranges.emplace_back(low, low);
                    }
                }
                i = close;
            }
        } else {
            step.ch = fold(c);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace

std::optional<std::wstring> wmiValueText(const WmiValue& value) {
    if (const auto* text = std::get_if<std::wstring>(&value)) return *text;
    // Numbers compare as their decimal text, so Count = '5' matches 5 but '05' does not. A null
    // gives nullopt, and then no comparison matches it, not even LIKE '%'.
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_wstring(*number);
    if (const auto* number = std::get_if<std::uint64_t>(&value)) return std::to_wstring(*number);
    return std::nullopt;
}

// A name already present, in any case, has its value replaced and keeps its first spelling and
// place; a new name goes to the end.
void WmiObject::set(std::wstring name, WmiValue value) {
    for (auto& property : properties_) {
        if (wqlEquals(property.first, name)) {
            property.second = std::move(value);
            return;
        }
    }
    properties_.emplace_back(std::move(name), std::move(value));
}

const WmiValue* WmiObject::find(std::wstring_view name) const {
    for (const auto& property : properties_)
        if (wqlEquals(property.first, name)) return &property.second;
    return nullptr;
}

std::optional<WqlQuery> parseWql(std::wstring_view text) {
    return Parser(text).query();
}

bool wqlEquals(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// Trace of "a%c" on "abcbc": 'a' matches and the Run is noted at text 1. 'b' fails 'c', so the Run
// absorbs it and the walk resumes at text 2, where 'c' matches. 'b' at text 3 finds no step left,
// so the Run absorbs text 3. The final 'c' then uses every step, a match.
bool wqlLike(std::wstring_view text, std::wstring_view pattern) {
    const std::vector<LikeStep> steps = compileLike(pattern);
    // Greedy walk with one back-track point per "%": linear in the text for
    // each run, never exponential.
    std::size_t t = 0, s = 0;
    std::size_t runStep = std::wstring_view::npos, runText = 0;
    while (t < text.size()) {
        if (s < steps.size() && steps[s].kind == LikeStep::Kind::Run) {
            runStep = s++;
            runText = t;
        } else if (s < steps.size() && steps[s].matches(text[t])) {
            ++s;
            ++t;
        } else if (runStep != std::wstring_view::npos) {
            s = runStep + 1;
            t = ++runText;
        } else {
            return false;
        }
    }
    while (s < steps.size() && steps[s].kind == LikeStep::Kind::Run) ++s;
    // A trailing '%' matches nothing at all, and an empty pattern matches only empty text.
    return s == steps.size();
}

bool wqlMatches(const WqlCondition& condition, const WmiObject& object) {
    switch (condition.kind) {
    case WqlCondition::Kind::And:
        for (const auto& operand : condition.operands)
            if (!wqlMatches(operand, object)) return false;
        return true;
    case WqlCondition::Kind::Or:
        for (const auto& operand : condition.operands)
            if (wqlMatches(operand, object)) return true;
        return false;
    case WqlCondition::Kind::Equal:
    case WqlCondition::Kind::Like: {
        const WmiValue* value = object.find(condition.property);
        // A property missing from the object fails the comparison.
        if (!value) return false;
        const auto text = wmiValueText(*value);
        if (!text) return false;
        return condition.kind == WqlCondition::Kind::Equal ? wqlEquals(*text, condition.literal)
                                                           : wqlLike(*text, condition.literal);
    }
    }
    return false;
}

// Names are appended in tree order, duplicates kept, and the caller checks each one against the
// schema.
void wqlConditionProperties(const WqlCondition& condition, std::vector<std::wstring>& names) {
    if (condition.kind == WqlCondition::Kind::And || condition.kind == WqlCondition::Kind::Or) {
        for (const auto& operand : condition.operands) wqlConditionProperties(operand, names);
    } else {
        names.push_back(condition.property);
    }
}

}  // namespace velko::platform
