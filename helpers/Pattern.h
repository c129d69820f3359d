#pragma once

#include <string>
#include <vector>

namespace merovel {

// The masks of a file-list pattern such as " *.doc ; *.txt". Throws
// HostError(380) for a pattern that is not valid.
std::vector<std::wstring> ParsePattern(const std::wstring& pattern);

// Whether a name matches one mask with "*" and "?", both already in upper
// case; "X.*" also matches "X", and "X." only names without an extension.
bool MatchesUpperMask(const std::wstring& upperName, const std::wstring& upperMask);

}  // namespace merovel
