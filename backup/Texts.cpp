/*
 * Copies text, replacing %1 to %9 with the matching value; a % followed by anything else, or a %N
 * beyond the values given, is copied unchanged.
 */
#include "backup/Texts.h"

namespace merovel::texts {

std::wstring Fill(const wchar_t* text, std::initializer_list<std::wstring> values) {
    std::wstring filled;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        const std::size_t index = c[1] >= L'1' && c[1] <= L'9' ? static_cast<std::size_t>(c[1] - L'1') : 0;
        if (*c == L'%' && c[1] >= L'1' && c[1] <= L'9' && index < values.size()) {
            filled += values.begin()[index];
            ++c;
        } else {
            filled += *c;
        }
    }
    return filled;
}

}  // namespace merovel::texts
