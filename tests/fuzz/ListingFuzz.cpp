// The names a listing of the source folder returns, however odd, through
// one copy pass: no copy may land outside the destination or on a device.
#include <cwchar>

#include "FuzzSupport.h"
#include "backup/CopyPass.h"

namespace {
const wchar_t kOrigen[] = L"C:\\DATOS\\";
const wchar_t kDestino[] = L"D:\\COPIAS\\";
}  // namespace

// Input: a byte of options, box answers, then the names, separated by 0
// bytes. Options: 1 the destination folder is missing, 2 it already holds
// a copy of every name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merovel;
    using namespace merovel::fuzz;
    if (size == 0) return 0;
    const unsigned options = data[0];
    const auto parts = Parts(data + 1, size - 1, 65);

    Host host;
    host.AddDrive(L"C:");
    host.AddDrive(L"D:");
    host.AddFolder(L"C:\\DATOS");
    if (!(options & 1)) host.AddFolder(L"D:\\COPIAS");
    std::vector<std::wstring> names;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::wstring name = Text(parts[i]);
        if (name.empty()) continue;  // to a host, the end of the listing
        names.push_back(name);
        // Each name, wherever it leads, is a file there when it can be.
        if (host.Exists(kOrigen + name)) continue;
        host.AddFile(kOrigen + name, "x", 5);
        if ((options & 2) && !(options & 1) && !host.Exists(kDestino + name)) {
            host.AddFile(kDestino + name, "x", 5);
        }
    }
    host.SetListingNames(kOrigen, names);
    host.ScriptAnswers(parts[0]);

    // The names that would be copied: files, other than the dot entries.
    std::size_t unsafe = 0;
    for (const std::wstring& name : names) {
        const int attrs = host.Attributes(kOrigen + name);
        if (name == L"." || name == L".." || attrs < 0 || (attrs & kAttrDirectory)) continue;
        if (!SafeTargetName(name)) ++unsafe;
    }

    test::FakeProgressView view;
    RunTotals totals;
    procesa(host, view, totals, kOrigen, kDestino);

    for (const auto& [from, to] : host.copies) {
        Check(to.compare(0, wcslen(kDestino), kDestino) == 0 &&
                  SafeTargetName(to.substr(wcslen(kDestino))),
              "every copy lands inside the destination under a plain name", to);
        Check(from.compare(0, wcslen(kOrigen), kOrigen) == 0 &&
                  SafeTargetName(from.substr(wcslen(kOrigen))),
              "every copy reads a plain name of the source folder", from);
    }
    if (!host.stopped) {
        Check(totals.failedCopies >= unsafe, "a name that cannot be copied is counted",
              std::to_wstring(unsafe));
    }
    return 0;
}
