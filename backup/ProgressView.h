#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace merovel {

enum class ProgressLabel { spanFuente, SpanDestino, lblnfiles, lblnbytes };

// The four progress texts of the window, as the copy pass sees them.
class ProgressView {
public:
    virtual ~ProgressView() = default;
    virtual void SetText(ProgressLabel label, const std::wstring& text) = 0;
    virtual std::wstring Text(ProgressLabel label) = 0;
    // Paints SpanDestino now rather than at the next idle moment.
    virtual void RepaintDestino() = 0;
    // Shows the last texts given, when a view shows them at its own pace.
    virtual void Flush() {}
};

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

    void NoteNotCopied(const std::wstring& name, const std::wstring& reason) {
        ++failedCopies;
        if (notCopied.size() < kNamedNotCopied) notCopied.push_back({name, reason});
    }
};

}  // namespace merovel
