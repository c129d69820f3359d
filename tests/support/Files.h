#pragma once

#include <string>
#include <vector>

namespace merovel::test {

// Throws with the system's last error when ok is false.
void Check(bool ok, const char* what);
// A file's bytes, or "<missing>" when it cannot be opened.
std::string ReadAll(const std::wstring& path);
bool Exists(const std::wstring& path);
// Names as the system lists them (real letter case), "." and ".." left out.
std::vector<std::wstring> Listed(const std::wstring& pattern);
// Removes a folder (no trailing backslash) and everything in it, read-only
// and hidden files too, also names like NUL or CON.

void RemoveTree(const std::wstring& folder);
// <temp>\<stem><process id>, emptied of what an earlier run left: the caller makes it.
std::wstring FreshTempPath(const std::wstring& stem);
// The bytes of a text in the system's single-byte code page.
std::string InCodePage(const std::wstring& text);

}  // namespace merovel::test
