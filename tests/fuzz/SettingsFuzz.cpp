// Merovel.ini: whatever it holds is read without harm, and a destination
// stored in it reads back as the same line.
#include "FuzzSupport.h"
#include "app/Settings.h"

namespace {
const wchar_t kIni[] = L"C:\\APP\\Merovel.ini";
}  // namespace

// Input: the destination to store, then (after a 0 byte) the bytes of the
// settings file found before; without them there is no file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merovel;
    using namespace merovel::fuzz;
    const auto parts = Parts(data, size, 2);
    const std::wstring destination = Text(parts[0]);

    Host host;
    host.AddDrive(L"C:");
    host.AddFolder(L"C:\\APP");
    if (parts.size() > 1) host.AddFile(kIni, parts[1]);

    std::wstring Linea = L"<unread>";
    LeerDatos(host, Linea);
    std::wstring first;
    if (parts.size() > 1 && FirstLine(parts[1], first)) {
        Check(Linea == first, "the first line of the file is read", Linea);
        // What was read is stored and read back unchanged.
        GuardaDatos(host, Linea);
        std::wstring again;
        LeerDatos(host, again);
        Check(again == Linea, "a line read, stored and read again is the same", Linea);
    } else {
        Check(Linea == L"<unread>", "no line leaves the text as it was", Linea);
    }

    const std::string before = host.Exists(kIni) ? host.Content(kIni) : std::string("<none>");
    GuardaDatos(host, destination);
    std::wstring readBack = L"<unread>";
    LeerDatos(host, readBack);
    // This host's code page holds the first 256 characters; the Win32 host
    // writes anything else in UTF-8 and is tested on its own.
    bool singleByte = true;
    for (const wchar_t c : destination) singleByte = singleByte && c <= 0xFF;
    if (singleByte) {
        const std::string after = host.Exists(kIni) ? host.Content(kIni) : std::string("<none>");
        Check(readBack == destination || after == before,
              "a stored line reads back as written, or the file stays as it was", destination);
    }
    Check(host.messages.empty(), "the settings file is never reported", destination);
    return 0;
}
