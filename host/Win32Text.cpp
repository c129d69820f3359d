#include <string>
#include <utility>

#include "host/Win32Text.h"

// Text files (Merovel.ini) and the text services of the user's locale.

namespace merovel::win32 {

namespace {

constexpr LONGLONG kLargestTextFile = 64 << 20;
constexpr int kLastFileNumber = 511;
const char kUtf8Bom[] = "\xEF\xBB\xBF";

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n == 0) FailLast();
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &bytes[0], n, nullptr, nullptr);
    return bytes;
}

// False when the system code page cannot hold the text: no best-fit
// look-alikes, since a path changed that way names another file.
bool ToAnsi(const std::wstring& text, std::string& bytes) {
    bytes.clear();
    if (text.empty()) return true;
    if (GetACP() == CP_UTF8) {
        bytes = ToUtf8(text);
        return true;
    }
    const int size = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0,
                                      nullptr, &usedDefault);
    if (n == 0) FailLast();
    if (usedDefault) return false;
    bytes.assign(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, &bytes[0], n, nullptr,
                        nullptr);
    return true;
}

std::wstring Decode(UINT codePage, const char* data, std::size_t size) {
    if (size == 0) return std::wstring();
    const int n = MultiByteToWideChar(codePage, 0, data, static_cast<int>(size), nullptr, 0);
    if (n == 0) FailLast();
    std::wstring text(n, L'\0');
    MultiByteToWideChar(codePage, 0, data, static_cast<int>(size), &text[0], n);
    return text;
}

// Plain ASCII reads the same either way.
bool IsUtf8(const std::string& bytes) {
    if (bytes.empty()) return false;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                               static_cast<int>(bytes.size()), nullptr, 0) != 0;
}

// "3;0" repeats groups of three: 3. "3;2;0" gives 32; a plain "3" groups once: 30.
UINT GroupingFrom(const std::wstring& pattern) {
    UINT grouping = 0;
    UINT last = 0;
    for (wchar_t c : pattern) {
        if (c >= L'0' && c <= L'9') {
            last = static_cast<UINT>(c - L'0');
            grouping = grouping * 10 + last;
        }
    }
    return last == 0 ? grouping / 10 : grouping * 10;
}

std::wstring LocaleText(LCTYPE type) {
    wchar_t text[16] = {};
    if (!GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, text, 16)) FailLast();
    return text;
}

}  // namespace

struct TextFiles::File {
    Handle handle;
    bool output = false;
    // Output: a line the code page cannot hold turns the whole file into
    // UTF-8 with a byte-order mark, so what was written before is kept here.
    bool utf8 = false;
    std::wstring written;
    // Input: the whole text, read at open, and the reading position.
    std::wstring text;
    std::size_t position = 0;
};

struct NumberFormat::Style {
    std::wstring decimal;
    std::wstring thousand;
    NUMBERFMTW format = {};

    Style();
};

NumberFormat::Style::Style()
    : decimal(LocaleText(LOCALE_SDECIMAL)), thousand(LocaleText(LOCALE_STHOUSAND)) {
    DWORD negativeOrder = 1;
    GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_INEGNUMBER | LOCALE_RETURN_NUMBER,
                    reinterpret_cast<LPWSTR>(&negativeOrder),
                    sizeof(negativeOrder) / sizeof(wchar_t));
    format.NumDigits = 0;
    format.Grouping = GroupingFrom(LocaleText(LOCALE_SGROUPING));
    format.lpDecimalSep = &decimal[0];
    format.lpThousandSep = &thousand[0];
    format.NegativeOrder = negativeOrder;
}

int TextFiles::FreeNumber() const {
    for (int number = 1; number <= kLastFileNumber; ++number) {
        if (files_.find(number) == files_.end()) return number;
    }
    throw HostError(err::kTooManyFiles);
}

TextFiles::File& TextFiles::Open(int file, bool output) {
    const auto it = files_.find(file);
    if (it == files_.end() || it->second->output != output) throw HostError(err::kBadFileName);
    return *it->second;
}

int TextFiles::OpenForOutput(const std::wstring& path) {
    const int number = FreeNumber();
    auto file = std::make_shared<File>();
    file->handle.reset(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file->handle) FailLast();
    file->output = true;
    files_[number] = std::move(file);
    return number;
}

int TextFiles::OpenForInput(const std::wstring& path) {
    const int number = FreeNumber();
    auto file = std::make_shared<File>();
    file->handle.reset(OrNull(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (!file->handle) FailLast();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle.get(), &size)) FailLast();
    if (size.QuadPart > kLargestTextFile) throw HostError(err::kOutOfMemory);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file->handle.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done),
                      &got, nullptr)) {
            FailLast();
        }
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    if (bytes.compare(0, 3, kUtf8Bom) == 0) {
        file->text = Decode(CP_UTF8, bytes.data() + 3, bytes.size() - 3);
    } else if (IsUtf8(bytes)) {
        // Notepad saves UTF-8 without a mark; Año must not come back as AÃ±o.
        file->text = Decode(CP_UTF8, bytes.data(), bytes.size());
    } else {
        file->text = Decode(CP_ACP, bytes.data(), bytes.size());
    }
    files_[number] = std::move(file);
    return number;
}

void TextFiles::WriteLine(int file, const std::wstring& text) {
    File& f = Open(file, true);
    const std::wstring line = text + L"\r\n";
    std::string bytes;
    if (f.utf8) {
        bytes = ToUtf8(line);
    } else if (ToAnsi(line, bytes)) {
        f.written += line;
    } else {
        // A name outside the code page would come back as question marks.
        LARGE_INTEGER start = {};
        if (!SetFilePointerEx(f.handle.get(), start, nullptr, FILE_BEGIN) ||
            !SetEndOfFile(f.handle.get())) {
            FailLast();
        }
        bytes = kUtf8Bom + ToUtf8(f.written + line);
        f.utf8 = true;
        f.written.clear();
    }
    WriteAll(f.handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
}

std::wstring TextFiles::ReadLine(int file) {
    File& f = Open(file, false);
    if (f.position >= f.text.size()) throw HostError(err::kPastEndOfFile);
    const std::size_t end = f.text.find_first_of(L"\r\n", f.position);
    if (end == std::wstring::npos) {
        std::wstring line = f.text.substr(f.position);
        f.position = f.text.size();
        return line;
    }
    std::wstring line = f.text.substr(f.position, end - f.position);
    f.position = end + 1;
    if (f.text[end] == L'\r' && f.position < f.text.size() && f.text[f.position] == L'\n') {
        ++f.position;
    }
    return line;
}

void TextFiles::Close(int file) {
    const auto it = files_.find(file);
    if (it == files_.end()) throw HostError(err::kBadFileName);
    files_.erase(it);
}

// Invariant casing: the same for every user, as file names compare. The
// user's own rule would upper-case an i differently in a Turkish locale,
// and a name then compared with its copy's another way.
// Upper-casing keeps a text's length: the text as it is where the tables fail.
std::wstring UpperCase(const std::wstring& text) {
    std::wstring upper(text);
    const int size = static_cast<int>(text.size());
    if (size > 0 && LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), size, &upper[0],
                                  size, nullptr, nullptr, 0) != size) {
        upper = text;
    }
    return upper;
}

std::wstring NumberFormat::Decimal() {
    if (!style_) style_ = std::make_shared<Style>();
    return style_->decimal;
}

std::wstring NumberFormat::Format(std::int64_t value) {
    if (value == 0) return std::wstring();
    if (!style_) style_ = std::make_shared<Style>();
    const std::wstring digits = std::to_wstring(value);
    // 19 digits, a sign and 6 separators of at most 4 characters each fit.
    wchar_t text[64];
    const int n = GetNumberFormatEx(LOCALE_NAME_USER_DEFAULT, 0, digits.c_str(),
                                    &style_->format, text, 64);
    if (n == 0) FailLast();
    return std::wstring(text, n - 1);
}

}  // namespace merovel::win32
