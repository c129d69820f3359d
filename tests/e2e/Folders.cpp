/*
 * Gives the whole-program tests their disk helpers: files written with exact contents, last-write
 * times and attributes, and snapshots of a folder for comparison. WriteFileAt makes the files a
 * test starts from. StateOf lists a folder one level deep and records each file's length, digest
 * and time. ExpectWholeBackup compares three such snapshots (backup before, source, backup after).
 * ContentOf and ContentOfBytes fold bytes the same way, so a file on disk and a string in memory
 * with the same bytes give equal Content values.
 */
#include "e2e/Folders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "support/Files.h"

namespace merovel::e2e {

using merovel::test::Check;
using merovel::test::Listed;

std::string Utf8(const std::wstring& text) {
    // The early return keeps an empty string away from the two conversion calls.
    if (text.empty()) return std::string();
    // The first call has no buffer and only returns how many UTF-8 bytes are needed. The second
    // call fills a string of exactly that size.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                        nullptr, nullptr);
    return bytes;
}

std::wstring Widen(const char* text) {
    std::wstring wide;
    // Only '/' changes. Each other byte becomes one wide character by itself, with no UTF-8
    // decoding.
    for (const char* c = text; *c; ++c) wide += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return wide;
}

std::wstring Hex(DWORD value) {
    wchar_t text[16];
    // Lower-case hex with no prefix, so 0x1F gives "1f". Sixteen characters hold the eight digits
    // of a DWORD and the terminator.
    swprintf(text, 16, L"%lx", static_cast<unsigned long>(value));
    return text;
}

void WriteFileAt(const std::wstring& path, const std::string& content, std::int64_t time,
                 DWORD attributes, std::int64_t sparseSize) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(file != INVALID_HANDLE_VALUE, "CreateFileW");
    bool ok = true;
    if (sparseSize > 0) {
        LARGE_INTEGER at;
        // The pointer moves to sparseSize minus the content's length, so the write ends exactly at
        // sparseSize. For example, a 16-byte content with sparseSize 1<<30 starts at 1073741808,
        // and the skipped range reads as zeros.
        at.QuadPart = sparseSize - static_cast<std::int64_t>(content.size());
        ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
    }
    DWORD written = 0;
    // An empty content skips WriteFile. Each step runs only if the ones before it succeeded.
    ok = ok && (content.empty() || WriteFile(file, content.data(),
                                             static_cast<DWORD>(content.size()), &written, nullptr));
    // The 64-bit count of 100 ns ticks is split into FILETIME's low and high 32-bit halves.
    const FILETIME t = {static_cast<DWORD>(time),
                        static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32)};
    // The time is set after the write so that the write cannot move it afterwards. The handle is
    // closed before Check, whatever failed.
    ok = ok && SetFileTime(file, nullptr, nullptr, &t);
    CloseHandle(file);
    Check(ok, "writing a file");
    // Attributes go on after closing, by path, so an attribute such as read-only cannot stop the
    // write.
    if (attributes != 0) Check(SetFileAttributesW(path.c_str(), attributes), "attributes");
}

// Read a chunk at a time, so a file of a gigabyte costs no gigabyte of memory.
Content ContentOf(const std::wstring& path) {
    Content content;
    // FNV-1a offset basis. Each 8-byte word (not each byte) is XORed in and then multiplied by the
    // FNV prime.
    content.digest = 14695981039346656037ull;  // FNV-1a, a 64-bit word at a time
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // An unreadable file gets all-ones length and digest, which differs from any file that was
    // read.
    if (file == INVALID_HANDLE_VALUE) return {~0ull, ~0ull};
    std::vector<std::uint64_t> buffer((1 << 20) / sizeof(std::uint64_t));
    DWORD got = 0;
    while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)),
                    &got, nullptr) && got > 0) {
        // A read that ends mid-word is padded with zeros up to the word boundary. This matches
        // ContentOfBytes, which copies a short last word into a zeroed word.
        if (got % sizeof(std::uint64_t) != 0) {
            std::memset(reinterpret_cast<char*>(buffer.data()) + got, 0,
                        sizeof(std::uint64_t) - got % sizeof(std::uint64_t));
        }
        // Covers every word the read touched, including the padded partial one: 13 bytes give
        // words 0 and 1.
        for (std::size_t i = 0; i * sizeof(std::uint64_t) < got; ++i) {
            content.digest = (content.digest ^ buffer[i]) * 1099511628211ull;
        }
        // Length counts real bytes only. It is needed because "ab" and "ab\0" pad to the same word
        // and so give the same digest.
        content.length += got;
    }
    CloseHandle(file);
    return content;
}

Content ContentOfBytes(const std::string& bytes) {
    Content content;
    content.digest = 14695981039346656037ull;
    for (std::size_t i = 0; i < bytes.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        // The last word takes only the bytes left. For 10 bytes: i=0 copies 8 bytes, then i=8
        // copies 2 into a zeroed word, and length is 10.
        std::memcpy(&word, bytes.data() + i, std::min(sizeof(word), bytes.size() - i));
        content.digest = (content.digest ^ word) * 1099511628211ull;
    }
    content.length = bytes.size();
    return content;
}

FolderState StateOf(const std::wstring& folder) {
    FolderState state;
    for (const std::wstring& name : Listed(folder + L"\\*")) {
        const std::wstring path = folder + L"\\" + name;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // Entries whose attributes cannot be read are left out, and so are folders, so the state
        // holds only the files directly inside.
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        const FILETIME& t = data.ftLastWriteTime;
        // The time is rebuilt from the two FILETIME halves, the reverse of the split in
        // WriteFileAt.
        state[name] = {ContentOf(path), static_cast<std::int64_t>(
                                            (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                            t.dwLowDateTime)};
    }
    return state;
}

void ExpectWholeBackup(const FolderState& before, const FolderState& source,
                       const FolderState& after) {
    for (const auto& [name, state] : after) {
        // rfind at position 0 is a starts-with test: any name beginning with ~mrv fails.
        EXPECT_NE(name.rfind(L"~mrv", 0), 0u) << "temporary file left: " << Utf8(name);
        const auto old = before.find(name);
        const auto from = source.find(name);
        // A file passes if its length, digest and time all match either its earlier backup copy or
        // its source. A file in neither snapshot fails.
        const bool kept = old != before.end() && old->second == state;
        const bool replaced = from != source.end() && from->second == state;
        EXPECT_TRUE(kept || replaced) << Utf8(name) << " is neither the old copy nor the source";
    }
    // Only earlier backup files must still exist. A source file that was never copied is not
    // flagged here.
    for (const auto& [name, state] : before) {
        EXPECT_EQ(after.count(name), 1u) << Utf8(name) << " was lost";
    }
}

}  // namespace merovel::e2e
