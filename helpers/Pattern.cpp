#include "helpers/Pattern.h"

#include <cwchar>

#include "host/HostServices.h"

namespace merovel {

namespace {

// Greedy "*" with one resume point: linear in practice, never exponential.
bool MatchesWildcards(const std::wstring& name, const std::wstring& mask) {
    std::size_t n = 0, m = 0;
    std::size_t star = std::wstring::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == L'*') {
            star = m++;
            resume = n;
        } else if (m < mask.size() && (mask[m] == L'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (star != std::wstring::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == L'*') ++m;
    return m == mask.size();
}

}  // namespace

// A pattern holds masks separated by ";", blanks around each ignored. It is
// refused when no mask is left, or when a mask holds a character no file name
// can hold (< > | " / \ : or a control character): such a mask is a typing
// slip, not a filter, and would only show an empty list.
std::vector<std::wstring> ParsePattern(const std::wstring& pattern) {
    std::vector<std::wstring> masks;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = pattern.find(L';', start);
        if (end == std::wstring::npos) end = pattern.size();
        std::wstring mask = pattern.substr(start, end - start);
        mask.erase(0, mask.find_first_not_of(L' '));
        mask.erase(mask.find_last_not_of(L' ') + 1);
        for (wchar_t c : mask) {
            if (c < 32 || std::wcschr(L"<>|\"/\\:", c)) throw HostError(err::kInvalidProperty);
        }
        if (!mask.empty()) masks.push_back(mask);
        if (end == pattern.size()) break;
        start = end + 1;
    }
    if (masks.empty()) throw HostError(err::kInvalidProperty);
    return masks;
}

bool MatchesUpperMask(const std::wstring& upperName, const std::wstring& upperMask) {
    if (MatchesWildcards(upperName, upperMask)) return true;
    // The host's rules for a final dot: "x.*" takes "x" too, "x." only
    // names without an extension.
    const bool noExtension = upperName.find(L'.') == std::wstring::npos;
    if (upperMask.size() >= 2 && upperMask.compare(upperMask.size() - 2, 2, L".*") == 0) {
        return noExtension &&
               MatchesWildcards(upperName, upperMask.substr(0, upperMask.size() - 2));
    }
    if (upperMask.size() >= 2 && upperMask.back() == L'.' && noExtension) {
        return MatchesWildcards(upperName, upperMask.substr(0, upperMask.size() - 1));
    }
    return false;
}

}  // namespace merovel
