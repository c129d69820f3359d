// The guide shipped with the program (docs/LEEME.txt) tells every text the
// program shows: each sentence of the table of texts and each error's. Read
// from the source tree, so only where the tests run on the building machine.
#ifdef MEROVEL_GUIDE

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/Texts.h"
#include "host/HostServices.h"

namespace merovel::test {
namespace {

std::wstring FromUtf8(const std::string& bytes) {
    std::wstring text;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int more = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        std::uint32_t c = more == 0 ? b : more == 1 ? b & 0x1F : more == 2 ? b & 0x0F : b & 0x07;
        for (int k = 1; k <= more && i + k < bytes.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        text += static_cast<wchar_t>(c);
        i += static_cast<std::size_t>(more) + 1;
    }
    return text;
}

// The guide wraps its lines and indents its paragraphs: every run of blanks
// and line ends reads as one space.
std::wstring Folded(const std::wstring& text) {
    std::wstring folded;
    for (const wchar_t c : text) {
        const bool blank = c == L' ' || c == L'\r' || c == L'\n' || c == L'\t';
        if (blank) {
            if (!folded.empty() && folded.back() != L' ') folded += L' ';
        } else if (c != L'&' && c != 0xFEFF) {  // the access keys' marks, the file's own mark
            folded += c;
        }
    }
    while (!folded.empty() && folded.back() == L' ') folded.pop_back();
    return folded;
}

// The parts of a text between the values it takes (%1, %2).
std::vector<std::wstring> Pieces(const std::wstring& text) {
    std::vector<std::wstring> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
            pieces.emplace_back();
            ++i;
        } else {
            pieces.back() += text[i];
        }
    }
    return pieces;
}

TEST(Guide, TellsEveryTextTheProgramShows) {
    std::ifstream file(MEROVEL_GUIDE, std::ios::binary);
    ASSERT_TRUE(file) << MEROVEL_GUIDE;
    const std::wstring guide =
        Folded(FromUtf8(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())));
    std::vector<std::wstring> shown(std::begin(texts::kAll), std::end(texts::kAll));
    for (int number = 1; number < 1100; ++number) {
        const std::wstring text = StandardErrorText(number);
        if (text != StandardErrorText(0) || number == 0) shown.push_back(text);
    }
    shown.push_back(StandardErrorText(0));  // the text of a number without its own
    for (const std::wstring& text : shown) {
        for (const std::wstring& piece : Pieces(text)) {
            const std::wstring folded = Folded(piece);
            if (folded.empty()) continue;
            EXPECT_NE(guide.find(folded), std::wstring::npos) << "not in the guide: " << std::string(folded.begin(), folded.end());
        }
    }
}

}  // namespace
}  // namespace merovel::test

#endif  // MEROVEL_GUIDE
