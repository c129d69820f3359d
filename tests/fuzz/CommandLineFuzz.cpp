// The command line "/s<source>,<destination>", with Merovel.ini behind it
// when the destination is left out, then the run with the fields it fills.
#include "FuzzSupport.h"
#include "app/Settings.h"

// Input: the command line, the settings file's bytes and box answers,
// separated by 0 bytes; without a second part there is no settings file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace merovel;
    using namespace merovel::fuzz;
    const auto parts = Parts(data, size, 3);
    const std::wstring line = Text(parts[0]);

    Host host;
    host.AddDrive(L"C:");
    host.AddFolder(L"C:\\APP");
    std::wstring iniLine;
    const bool hasLine = parts.size() > 1 && FirstLine(parts[1], iniLine);
    if (parts.size() > 1) host.AddFile(L"C:\\APP\\Merovel.ini", parts[1]);
    host.SetCommandLine(line);

    std::wstring Linea;  // as the window holds it before anything is read
    const Prefill prefill = ReadPrefill(host, Linea);
    Check(host.messages.empty() && host.endCount == 0, "the command line is read silently", line);

    const auto comma = line.find(L',');
    if (line.compare(0, 2, L"/s") != 0 || comma == std::wstring::npos) {
        Check(!prefill.fromCommandLine && prefill.source.empty() && prefill.destination.empty(),
              "only /s<source>,<destination> fills the fields", line);
        Check(host.CountCalls(L"OpenForInput") == 0, "no settings read without /s", line);
        return 0;
    }
    Check(prefill.fromCommandLine, "/s<source>,<destination> fills the fields", line);
    Check(prefill.source == Trimmed(line.substr(2, comma - 2)),
          "the source is the trimmed text before the first comma", line);
    const std::wstring typed = Trimmed(line.substr(comma + 1));
    if (!typed.empty()) {
        Check(prefill.destination == typed, "the destination is the trimmed rest", line);
        Check(host.CountCalls(L"OpenForInput") == 0, "a destination given keeps the settings unread",
              line);
    } else if (hasLine) {
        Check(Linea == iniLine && prefill.destination == Trimmed(iniLine),
              "a missing destination is the settings file's first line, trimmed", line);
    } else {
        Check(Linea.empty() && prefill.destination.empty(),
              "no settings line leaves the destination empty", line);
    }

    CheckRun(prefill.source, prefill.destination, parts.size() > 2 ? parts[2] : std::string());
    return 0;
}
