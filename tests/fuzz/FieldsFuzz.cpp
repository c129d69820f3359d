// The two fields: split into fields, split into folder and name, and typed
// into the window for a whole run.
#include "FuzzSupport.h"
#include "helpers/Paths.h"

namespace merovel::fuzz {
namespace {

// Splitting and joining again gives back the trimmed text; only a final
// separator leaves no empty last field behind.
void CheckSepara(const std::wstring& typed, const std::wstring& sep) {
    std::wstring texto = typed;
    Lista list;
    try {
        list = SeparaCampos(texto, sep);
    } catch (const HostError& e) {
        Check(e.number() == err::kOverflow && typed.size() > 32767,
              "SeparaCampos fails only past 32767 characters", typed);
        return;
    }
    Check(texto == Trimmed(typed), "SeparaCampos leaves the text trimmed", typed);
    Check(list.empty() == texto.empty(), "SeparaCampos gives fields for any text", typed);
    if (list.empty()) return;
    Check(list[0].empty(), "SeparaCampos leaves position 0 empty", typed);
    if (sep.size() != 1) {
        Check(list.size() == 2 && list[1] == texto, "SeparaCampos keeps the text whole", typed);
        return;
    }
    std::wstring joined;
    for (std::size_t i = 1; i < list.size(); ++i) {
        Check(list[i].find(sep) == std::wstring::npos, "no field holds the separator", list[i]);
        joined += (i > 1 ? sep : L"") + list[i];
    }
    if (texto.back() == sep[0]) joined += sep;
    Check(joined == texto, "fields joined again give back the text", typed);
}

void CheckPartes(const std::wstring& ruta) {
    std::wstring carpeta = L"-", nombre = L"-", drive = L"X:";
    try {
        PartesRuta(ruta, carpeta, nombre, drive);
    } catch (const HostError& e) {
        Check(e.number() == err::kOverflow && ruta.size() > 32767,
              "PartesRuta fails only past 32767 characters", ruta);
        return;
    }
    Check(nombre.find(L'\\') == std::wstring::npos, "the name holds no backslash", ruta);
    if (ruta.find(L'\\') == std::wstring::npos) {
        Check(carpeta.empty() && nombre == ruta, "a path without a folder is all name", ruta);
    } else {
        Check(carpeta + L"\\" + nombre == ruta, "folder and name joined give the path", ruta);
    }
    const bool designator = ruta.size() >= 2 && ruta[1] == L':';
    Check(drive == (designator ? ruta.substr(0, 2) : L"X:"), "the drive comes from the path", ruta);
}

}  // namespace
}  // namespace merovel::fuzz

// Input: a byte of options, then source, destination and box answers
// separated by 0 bytes. Options: the high four bits pick the separator; with
// the high six set the destination is drawn out to 32765 characters and
// more, as the low two bits say.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merovel::fuzz;
    if (size == 0) return 0;
    const unsigned options = data[0];
    auto parts = Parts(data + 1, size - 1, 3);
    parts.resize(3);
    const std::wstring source = Text(parts[0]);
    std::wstring destination = Text(parts[1]);
    // Near the 32767-character limit of the path helpers, either side of it,
    // by repeating the last character: one long name rather than thousands of
    // short ones, which are slow under the sanitizers.
    if ((options & 0xFC) == 0xFC && !destination.empty()) {
        destination.resize(32765 + (options & 3), destination.back());
    }
    static const wchar_t* const kSeparators[] = {L",", L";", L"\\", L" ", L",,", L""};
    const std::wstring sep = kSeparators[(options >> 4) % 6];
    for (const std::wstring& field : {source, destination}) {
        CheckSepara(field, sep);
        CheckPartes(field);
    }
    CheckRun(source, destination, parts[2]);
    return 0;
}
