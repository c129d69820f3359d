// The file-list pattern: split into masks, each matched against a name.
#include <algorithm>
#include <cwchar>
#include <vector>

#include "FuzzSupport.h"
#include "helpers/Pattern.h"

namespace merovel::fuzz {
namespace {

// Plain dynamic programming over the whole name and mask: slow, but
// obviously right, to hold the quick matcher to.
bool Wild(const std::wstring& name, const std::wstring& mask) {
    // can[m][n] is true when the mask from position m onward matches the name from position n
    // onward; the answer is can[0][0].
    std::vector<std::vector<char>> can(mask.size() + 1, std::vector<char>(name.size() + 1, 0));
    // An empty rest of the mask matches only an empty rest of the name.
    can[mask.size()][name.size()] = 1;
    for (std::size_t m = mask.size(); m-- > 0;) {
        for (std::size_t n = name.size() + 1; n-- > 0;) {
            if (mask[m] == L'*') {
                // A star either matches nothing and moves past itself, or takes one name character
                // and stays.
                can[m][n] = can[m + 1][n] || (n < name.size() && can[m][n + 1]);
            } else if (n < name.size() && (mask[m] == L'?' || mask[m] == name[n])) {
                // A question mark or an identical character moves both the mask and the name on by
                // one; the comparison is case-sensitive.
                can[m][n] = can[m + 1][n + 1];
            }
        }
    }
    return can[0][0];
}

// Besides the plain wildcard match, a mask ending in ".*" or "." also matches a dotless name by
// the rest of the mask. For example, "CARTA" matches "CART?.*" through "CART?".
bool Reference(const std::wstring& name, const std::wstring& mask) {
    if (Wild(name, mask)) return true;
    const bool noExtension = name.find(L'.') == std::wstring::npos;
    const std::size_t size = mask.size();
    if (size >= 2 && mask[size - 2] == L'.' && mask[size - 1] == L'*')
        return noExtension && Wild(name, mask.substr(0, size - 2));
    if (size >= 2 && mask[size - 1] == L'.') return noExtension && Wild(name, mask.substr(0, size - 1));
    return false;
}

bool ValidMask(const std::wstring& mask) {
    for (const wchar_t c : mask) {
        // Control characters and the listed characters make a mask invalid. An empty mask passes
        // here, but empty pieces are dropped below.
        if (c < 32 || std::wcschr(L"<>|\"/\\:", c)) return false;
    }
    return true;
}

}  // namespace
}  // namespace merovel::fuzz

// Input: the pattern, a 0 byte, a file name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merovel;
    using namespace merovel::fuzz;
    const auto parts = Parts(data, size, 2);
    const std::wstring pattern = Text(parts[0]);
    const std::wstring name = parts.size() > 1 ? Text(parts[1]) : std::wstring(L"Carta.doc");
    if (pattern.size() > 512 || name.size() > 512) return 0;  // the reference is quadratic

    // The pieces between semicolons, blanks off, as a user means them.
    std::vector<std::wstring> pieces;
    bool valid = true;
    // min turns a missing semicolon into the end of the pattern. Every piece is validated, even
    // one later dropped as empty, so "*.txt; ;*.doc" gives two pieces.
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(pattern.find(L';', start), pattern.size());
        const std::wstring piece = Trimmed(pattern.substr(start, end - start));
        valid = valid && ValidMask(piece);
        if (!piece.empty()) pieces.push_back(piece);
        if (end == pattern.size()) break;
        start = end + 1;
    }
    // A pattern with no non-blank piece, such as "" or ";;", is invalid.
    valid = valid && !pieces.empty();

    std::vector<std::wstring> masks;
    try {
        masks = ParsePattern(pattern);
    } catch (const HostError& e) {
        Check(e.number() == err::kInvalidProperty, "a pattern fails only with 380", pattern);
        Check(!valid, "a pattern of valid masks is taken", pattern);
        return 0;
    }
    Check(valid, "a pattern with an invalid or no mask is refused", pattern);
    Check(masks == pieces, "the masks are the pattern's pieces, blanks off", pattern);

    for (const std::wstring& mask : masks) {
        Check(MatchesUpperMask(name, mask) == Reference(name, mask),
              "a mask matches as the reference does", mask + L"|" + name);
    }
    Check(MatchesUpperMask(name, L"*"), "\"*\" matches every name", name);
    // Only a name without wildcards is sure to match itself as a mask.
    if (name.find_first_of(L"*?") == std::wstring::npos) {
        Check(MatchesUpperMask(name, name), "a plain name matches itself", name);
    }
    return 0;
}
