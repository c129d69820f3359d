#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/FakeHost.h"

namespace merovel::fuzz {

// Characters from bytes: UTF-8 where the bytes form it (never a surrogate),
// otherwise one character per byte.
std::wstring Text(const std::uint8_t* data, std::size_t size);
std::wstring Text(const std::string& bytes);

// The input cut at its 0 bytes; the last part keeps any further ones when
// there would be more than `most`.
std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size, std::size_t most);

// Reports a property that does not hold and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* property, const std::wstring& detail);
inline void Check(bool holds, const char* property, const std::wstring& detail) {
    if (!holds) Fail(property, detail);
}

// Whether name can follow the destination folder in a target path and still
// name a file inside it: one plain name, no device.
bool SafeTargetName(const std::wstring& name);

// The scripted host with every box answered (from the input while it lasts,
// then Ignore or Yes) and every copy's target kept.
class Host : public test::FakeHost {
public:
    // One answer per byte: Abort, Retry, Ignore, Yes or No.
    void ScriptAnswers(const std::string& bytes);
    int ShowMessage(const std::wstring& text, int buttons,
                    const std::optional<std::wstring>& title = std::nullopt) override;
    CopyMade CopyFile(const std::wstring& source, const std::wstring& target) override;

    std::vector<std::pair<std::wstring, std::wstring>> copies;  // every copy asked for
    bool stopped = false;  // an answer of Abort or No ended the pass early
};

// The line a settings file gives back, found apart from the program: its
// first line, up to a CR or LF; none for an empty file.
bool FirstLine(const std::string& content, std::wstring& line);

// Spaces off both ends, as the fields are trimmed.
std::wstring Trimmed(const std::wstring& text);

// One click of the start button with these two fields on a small scripted
// disk, checking what every run must keep: it ends the process once, a
// destination the run accepts ends with exactly one backslash, and every
// copy lands in that folder under a plain name.
void CheckRun(const std::wstring& source, const std::wstring& destination,
              const std::string& answers);

}  // namespace merovel::fuzz
