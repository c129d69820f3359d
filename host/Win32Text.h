#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/Win32Support.h"

namespace merovel::win32 {

// Text files (Merovel.ini), one line at a time, by number.
class TextFiles {
public:
    int OpenForOutput(const std::wstring& path);
    int OpenForInput(const std::wstring& path);
    void WriteLine(int file, const std::wstring& text);
    std::wstring ReadLine(int file);
    void Close(int file);

private:
    struct File;
    int FreeNumber() const;
    File& Open(int file, bool output);

    std::map<int, std::shared_ptr<File>> files_;
};

// Numbers in the user's separators and grouping, but never decimals: grouped
// thousands, and an empty text for 0. The locale is read once: the pass
// formats two numbers for every file it copies.
class NumberFormat {
public:
    std::wstring Format(std::int64_t value);
    std::wstring Decimal();

private:
    struct Style;
    std::shared_ptr<Style> style_;
};

}  // namespace merovel::win32
