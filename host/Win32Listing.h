#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/Win32Snapshots.h"

namespace merovel::win32 {

// The listing of a folder or an entry, and the questions a pass asks of each
// entry (is it there, its attributes, its time, its length), answered from
// the snapshots of the folders where they can be. One listing at a time.
class FolderListing {
public:
    explicit FolderListing(FolderSnapshots& snapshots);
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    std::wstring First(const std::wstring& path, int mask);
    std::wstring Next();
    bool Matches(const std::wstring& path, int mask);
    int Attributes(const std::wstring& path);
    std::int64_t ModifiedTime(const std::wstring& path);
    std::int64_t Length(const std::wstring& path);
    std::int64_t StoredTime(const std::wstring& path);

private:
    class Search;

    FolderSnapshots& snapshots_;
    std::unique_ptr<Search> search_;  // the listing under way
};

}  // namespace merovel::win32
