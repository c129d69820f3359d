#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "host/Win32.h"

// What the whole-program tests make and check in folders: files with a given
// time, and what a folder holds, to tell an old copy, a whole new copy and a
// damaged one apart.
namespace merovel::e2e {

std::string Utf8(const std::wstring& text);
// A Unix path as Wine shows it under Z: ("/tmp/x" gives "\tmp\x").
std::wstring Widen(const char* text);
std::wstring Hex(DWORD value);

// Writes content with the given last-write time. With sparseSize, the file
// is that long, mostly a hole, the content at its end: quick to make, long
// to copy, and a cut-short copy misses the content.
void WriteFileAt(const std::wstring& path, const std::string& content, std::int64_t time,
                 DWORD attributes = 0, std::int64_t sparseSize = 0);

// A file's length and a digest of its bytes.
struct Content {
    std::uint64_t length = 0;
    std::uint64_t digest = 0;
    bool operator==(const Content& o) const { return length == o.length && digest == o.digest; }
};
Content ContentOf(const std::wstring& path);  // {~0, ~0} when it cannot be read
Content ContentOfBytes(const std::string& bytes);

struct FileState {
    FileState() = default;
    FileState(Content c, std::int64_t t) : content(c), time(t) {}
    FileState(const std::string& bytes, std::int64_t t) : content(ContentOfBytes(bytes)), time(t) {}
    Content content;
    std::int64_t time = 0;
    bool operator==(const FileState& o) const { return content == o.content && time == o.time; }
};
using FolderState = std::map<std::wstring, FileState>;

// The files of a folder, one level deep.
FolderState StateOf(const std::wstring& folder);

// Each backup file is its previous self or a whole copy of its source, none
// was lost, and nothing half-written is left beside them (gtest expectations).
void ExpectWholeBackup(const FolderState& before, const FolderState& source,
                       const FolderState& after);

}  // namespace merovel::e2e
