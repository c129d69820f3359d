#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/HostServices.h"
#include "host/Win32.h"

namespace merovel::test {

// A fresh folder under the temporary folder, removed with all it holds.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, with a trailing backslash.
    const std::wstring& Path() const { return path_; }
    std::wstring operator[](const std::wstring& name) const { return path_ + name; }

    std::wstring MakeFile(const std::wstring& name, const std::string& content = "x",
                          DWORD attributes = 0) const;
    std::wstring MakeFolder(const std::wstring& name, DWORD attributes = 0) const;

private:
    std::wstring path_;
};

std::string ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::string& content);
// Every name in a folder except "." and "..", sorted, read straight from the system.
std::vector<std::wstring> NamesIn(const std::wstring& folder);
// Bytes that differ from one position to the next, so a misplaced chunk shows.
std::string Pattern(std::size_t size, unsigned seed);
void SetModifiedTime(const std::wstring& path, std::int64_t time);
// Lists a folder as the copy pass does, so that the host keeps what it read.
void ListAll(HostServices& host, const std::wstring& folder);
// The host error number a step raises, 0 when it runs through.
int ErrorOf(const std::function<void()>& step);

}  // namespace merovel::test
