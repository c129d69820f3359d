#include "backup/Candidates.h"

#include "backup/Texts.h"
#include "helpers/Paths.h"

namespace merovel {

namespace {

// A folder of 100,000 names takes a while to read: the source label shows
// how far the reading is.
constexpr std::size_t kYieldEveryEntries = 64;
constexpr std::size_t kShowEveryEntries = 1024;

// A device keeps its meaning with any extension and with spaces before the dot.
bool IsDeviceName(const std::wstring& name) {
    std::wstring stem = UpperAscii(name.substr(0, name.find(L'.')));
    stem.erase(stem.find_last_not_of(L' ') + 1);
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" ||
        stem == L"CONIN$" || stem == L"CONOUT$")
        return true;
    if (stem.size() != 4 || (stem.compare(0, 3, L"COM") != 0 && stem.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t digit = stem[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace

// A path of its own (\ / ..), a stream (:), a control character that would
// cut the path short, a name the system trims away (dots and spaces only) or
// a device would copy somewhere the user never named.
bool IsPlainName(const std::wstring& name) {
    if (name.find_last_not_of(L". ") == std::wstring::npos) return false;
    for (const wchar_t c : name) {
        if (c < 32 || c == L'\\' || c == L'/' || c == L':') return false;
    }
    return !IsDeviceName(name);
}

SourceFolder ListCandidates(Pass& pass, HostServices& host, ProgressView& view, const std::wstring& Origen,
                            const std::wstring& prefix) {
    SourceFolder source;
    std::wstring name;
    std::size_t read = 0;
    pass.Run([&] {
        name = host.ListFirst(Origen, kMaskAll);
        // A source folder that is not there (mistyped, a share out of reach)
        // must not pass for an empty one and end the run without a word.
        if (name.empty() && !ExisteRuta(host, Origen)) throw HostError(err::kPathNotFound);
    }, prefix);
    while (!name.empty()) {
        if (name != L"." && name != L"..") {
            bool folder = true;  // an entry whose attributes fail is skipped
            const bool asked = pass.Run([&] { folder = (host.GetAttributes(Origen + name) & kAttrDirectory) != 0; },
                                  prefix + name);
            if (!folder) {
                source.files.push_back(name);
            } else if (asked) {
                ++source.folders;
            }
        }
        ++read;
        if (read % kShowEveryEntries == 0) view.SetText(ProgressLabel::spanFuente, Origen + name);
        if (read % kYieldEveryEntries == 0) host.YieldEvents();
        // A listing that cannot go on ends here rather than repeating the last name.
        if (!pass.Run([&] { name = host.ListNext(); }, texts::Fill(texts::kRestOfFolder, {prefix}))) name.clear();
    }
    return source;
}

}  // namespace merovel
