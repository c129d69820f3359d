/*
 * Support shared by the fuzz targets. Text and Parts turn raw fuzzer bytes into wide strings and
 * 0-separated parts. Check and Fail report a broken property and abort so the fuzzer keeps the
 * input. Host wraps the scripted FakeHost so that every message box gets an answer the box offers,
 * and records each copy it is asked for. CheckRun builds a small disk, clicks start once, and
 * checks the copies and folders that Host recorded against SafeTargetName and the accepted
 * destination.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

#include "backup/RunControl.h"

namespace merovel::fuzz {

namespace {
const wchar_t kMissing[] = L"Faltan Parametros;cFile,cDestino";
}  // namespace

// Decodes only two- and three-byte UTF-8. Lead bytes from 0xF0 up, and any sequence that fails,
// fall back to one character per byte. For example, C3 A9 gives 0x03<<6 | 0x29 = U+00E9, while a
// lone FF gives U+00FF.
std::wstring Text(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    for (std::size_t i = 0; i < size;) {
        const unsigned b = data[i];
        unsigned cp = 0;
        std::size_t length = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            length = 3;
        }
        // A sequence cut off by the end of the input is not decoded; its lead byte stands alone
        // and the rest are read again on their own.
        bool valid = length > 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (data[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (data[i + k] & 0x3F);
        }
        // Overlong three-byte forms below 0x800 and surrogate values are refused, so the result
        // never holds a lone surrogate.
        if (valid && length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        if (valid) {
            text += static_cast<wchar_t>(cp);
            i += length;
        } else {
            text += static_cast<wchar_t>(b);
            ++i;
        }
    }
    return text;
}

std::wstring Text(const std::string& bytes) {
    return Text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Starts with one empty part, so empty input still yields one part. After `most` parts, any
// further 0 bytes stay inside the last part: "a\0b\0c" with most 2 gives "a" and "b\0c".
std::vector<std::string> Parts(const std::uint8_t* data, std::size_t size, std::size_t most) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < most) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    return parts;
}

void Fail(const char* property, const std::wstring& detail) {
    std::string shown;
    for (const wchar_t c : detail.substr(0, 300)) {
        if (c >= 32 && c < 127) {
            shown += static_cast<char>(c);
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
            shown += escaped;
        }
    }
    std::fprintf(stderr, "property failed: %s: \"%s\"%s\n", property, shown.c_str(),
                 detail.size() > 300 ? " (cut short)" : "");
    // Aborting rather than returning makes the fuzzer treat the input as a crash and keep it.
    std::abort();
}

// Written apart from the copy pass on purpose: the rules as the system has
// them, not as the pass spells them.
bool SafeTargetName(const std::wstring& name) {
    if (name.empty()) return false;
    for (const wchar_t c : name) {
        // Control characters, both slashes and the colon are refused, because each would stop the
        // name from being one plain name inside the folder.
        if (c < 32 || c == L'\\' || c == L'/' || c == L':') return false;
    }
    // The system drops trailing dots and spaces: "..", ". ." and "..." name
    // the folder itself or its parent.
    if (name.find_last_not_of(L". ") == std::wstring::npos) return false;
    // A device keeps its meaning with any extension and with spaces before it.
    std::wstring stem = name.substr(0, name.find(L'.'));
    // Spaces before the first dot are dropped, so "con .txt" gives the stem "con". A stem of only
    // spaces wraps npos+1 to 0 and erases it all.
    stem.erase(stem.find_last_not_of(L' ') + 1);
    for (auto& c : stem) {
        // Only ASCII letters are upper-cased, since the device names compared below are ASCII.
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    }
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (stem == device) return false;
    }
    // A four-character stem of COM or LPT plus one of the listed digit characters is a port. For
    // example, "lpt1.log" gives LPT1 and is refused.
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0)) {
        const wchar_t n = stem[3];
        if ((n >= L'0' && n <= L'9') || n == 0xB9 || n == 0xB2 || n == 0xB3) return false;
    }
    return true;
}

void Host::ScriptAnswers(const std::string& bytes) {
    static const int kChoices[] = {kAnswerIgnore, kAnswerYes, kAnswerRetry, kAnswerNo, kAnswerAbort};
    // Each byte picks an answer by its value mod 5, so byte 7 gives kChoices[2], Retry.
    for (const char b : bytes) answers.push_back(kChoices[static_cast<unsigned char>(b) % 5]);
}

int Host::ShowMessage(const std::wstring& text, int buttons,
                      const std::optional<std::wstring>& title) {
    // The low four bits select the button set. Plain OK boxes leave the scripted answers
    // untouched.
    const int set = buttons & 15;
    if (set != kButtonsOk) {
        // Only the answers that set offers; a scripted one it lacks becomes its default.
        const bool ari = set == kButtonsAbortRetryIgnore;
        const int fallback = ari ? kAnswerIgnore : kAnswerYes;
        // When the script has run out, the set's default is queued, so an answer is waiting for
        // the base call.
        if (answers.empty()) answers.push_back(fallback);
        const int a = answers.front();
        const bool offered = ari ? (a == kAnswerAbort || a == kAnswerRetry || a == kAnswerIgnore)
                                 : (a == kAnswerYes || a == kAnswerNo);
        // An answer the box does not offer becomes the default: Yes for an Abort/Retry/Ignore box
        // turns into Ignore.
        if (!offered) answers.front() = fallback;
        // Once set, stopped stays true for the rest of the run.
        if (answers.front() == kAnswerAbort || answers.front() == kAnswerNo) stopped = true;
    }
    return FakeHost::ShowMessage(text, buttons, title);
}

CopyMade Host::CopyFile(const std::wstring& source, const std::wstring& target) {
    // The request is recorded before the base decides the outcome, so copies that fail are checked
    // too.
    copies.emplace_back(source, target);
    return FakeHost::CopyFile(source, target);
}

bool FirstLine(const std::string& content, std::wstring& line) {
    // An empty file returns false and leaves line as it was. Content that starts with a newline
    // returns true with an empty line.
    if (content.empty()) return false;
    line.clear();
    for (const char c : content) {
        if (c == '\r' || c == '\n') break;
        // Bytes are widened one by one, not decoded as UTF-8.
        line += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return true;
}

// Only the space character is trimmed; tabs and other blanks stay.
std::wstring Trimmed(const std::wstring& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && text[first] == L' ') ++first;
    while (last > first && text[last - 1] == L' ') --last;
    return text.substr(first, last - first);
}

void CheckRun(const std::wstring& source, const std::wstring& destination,
              const std::string& answers) {
    Host host;
    host.AddDrive(L"C:");
    host.AddDrive(L"D:");
    host.AddFolder(L"C:\\APP");
    host.AddFolder(L"C:\\WORK");
    host.SetCurrentFolder(L"C:\\WORK");
    // The settings file names a different destination. D:\COPIAS\a.txt already exists, so the pass
    // meets a file it has already copied.
    host.AddFile(L"C:\\APP\\Merovel.ini", "E:\\ANTES\r\n");
    host.AddFile(L"C:\\DATOS\\a.txt", "a", 1);
    host.AddFile(L"C:\\DATOS\\b.doc", "bb", 2);
    host.AddFile(L"D:\\COPIAS\\a.txt", "old", 0);
    host.ScriptAnswers(answers);
    test::FakeRunWindow window{host};
    window.fields[0] = source;
    window.fields[1] = destination;

    bool ended = false;
    try {
        // A click is expected to end the process, which the fake window signals by throwing
        // ProcessEnded.
        CmdIniciar_Click(window, host);
    } catch (const test::ProcessEnded&) {
        ended = true;
    }
    const std::wstring row = source + L"|" + destination;
    Check(ended && host.endCount == 1, "a click ends the process exactly once", row);

    const std::wstring typed = Trimmed(destination);
    // A trimmed destination of two or more backslashes and nothing else, such as "\\\\", names no
    // folder. A single "\" does not count here.
    const bool noFolder = typed.size() > 1 && typed.find_first_not_of(L'\\') == std::wstring::npos;
    if (Trimmed(source).empty() || typed.empty() || noFolder) {
        Check(host.messages.size() == 1 && host.messages[0].text == kMissing,
              "a field that names nothing is reported as missing", row);
        Check(host.CountCalls(L"ListFirst") == 0 && host.copies.empty(),
              "a field that names nothing copies nothing", row);
        return;
    }
    // If the start button was never disabled, the pass did not begin, and only the absence of
    // copies is checked.
    if (!window.startDisabled) {
        Check(host.copies.empty(), "nothing is copied before the pass", row);
        return;
    }
    // at(2) throws if the run accepted the destination without storing it in parametros.
    const std::wstring accepted = window.parametros.at(2);
    Check(accepted.size() >= 1 && accepted.back() == L'\\' &&
              (accepted.size() == 1 || accepted[accepted.size() - 2] != L'\\'),
          "an accepted destination ends with exactly one backslash", accepted);
    for (const auto& [from, to] : host.copies) {
        Check(to.compare(0, accepted.size(), accepted) == 0 &&
                  SafeTargetName(to.substr(accepted.size())),
              "every copy lands inside the destination under a plain name", to);
    }
    // No folder other than the accepted destination may be created, whatever the listing held.
    for (const auto& call : host.calls) {
        if (call.op == L"MakeFolder") {
            Check(call.path == accepted, "only the destination is made", call.path);
        }
    }
}

}  // namespace merovel::fuzz
