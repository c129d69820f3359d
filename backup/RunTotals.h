#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace merovel {

// How many of the files not copied the end notice names.
constexpr std::size_t kNamedNotCopied = 10;

struct NotCopied {
    std::wstring name;
    std::wstring reason;
};

// Counters kept by the window for the life of the process.
struct RunTotals {
    std::uint64_t TotalArchivos = 0;
    std::int64_t TotalBytes = 0;
    // Files not copied: failed or refused copies, and entries passed over
    // while the source was listed. The first few are kept with their reasons.
    std::uint64_t failedCopies = 0;
    std::vector<NotCopied> notCopied;
    // The pass ended before its last file: Anular, or no folder made.
    bool stopped = false;
    // Copies the destination did not keep as they were written (among the
    // files not copied).
    std::uint64_t unverified = 0;
    // The source folder held folders and no file at all.
    bool foldersOnly = false;

    void NoteNotCopied(const std::wstring& name, const std::wstring& reason) {
        ++failedCopies;
        if (notCopied.size() < kNamedNotCopied) notCopied.push_back({name, reason});
    }
};

}  // namespace merovel
