// Draws the program's icon, two desktop computers joined by a cable, and writes
// it as a .ico with a 32x32 and a 16x16 image in the 16-colour Windows palette.
// Usage: makeicon <out.ico>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

enum Colour : int {
    kClear = -1,
    kBlack = 0, kMaroon, kGreen, kOlive, kNavy, kPurple, kTeal, kSilver,
    kGrey, kRed, kLime, kYellow, kBlue, kFuchsia, kCyan, kWhite
};

// The standard VGA order, so the icon looks the same on any 16-colour display.
const unsigned char kPalette[16][3] = {
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

class Canvas {
public:
    explicit Canvas(int size) : size_(size), px_(static_cast<size_t>(size * size), kClear) {}

    int Size() const { return size_; }
    int At(int x, int y) const { return px_[static_cast<size_t>(y * size_ + x)]; }

    void Set(int x, int y, int c) {
        if (x >= 0 && y >= 0 && x < size_ && y < size_) px_[static_cast<size_t>(y * size_ + x)] = c;
    }
    void Fill(int x0, int y0, int x1, int y1, int c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    void Line(int x0, int y0, int x1, int y1, int c) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Set(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }
    // A raised grey box in the classic style: black outline, lit top-left, shaded bottom-right.
    void Box(int x0, int y0, int x1, int y1) {
        Fill(x0, y0, x1, y1, kBlack);
        Fill(x0 + 1, y0 + 1, x1 - 1, y1 - 1, kSilver);
        Line(x0 + 1, y0 + 1, x1 - 2, y0 + 1, kWhite);
        Line(x0 + 1, y0 + 1, x0 + 1, y1 - 2, kWhite);
        Line(x0 + 2, y1 - 1, x1 - 1, y1 - 1, kGrey);
        Line(x1 - 1, y0 + 2, x1 - 1, y1 - 1, kGrey);
    }

private:
    int size_;
    std::vector<int> px_;
};

// One computer at 32x32 scale: a 14x12 monitor on a short neck over a flat desktop case.
void Computer32(Canvas& c, int x, int y) {
    c.Box(x, y, x + 13, y + 11);
    c.Fill(x + 3, y + 2, x + 10, y + 2, kGrey);           // sunken screen edge
    c.Fill(x + 3, y + 2, x + 3, y + 8, kGrey);
    c.Fill(x + 4, y + 3, x + 10, y + 8, kBlue);
    c.Line(x + 5, y + 4, x + 7, y + 4, kCyan);            // a glint and two lines of text
    c.Line(x + 5, y + 6, x + 9, y + 6, kCyan);
    c.Set(x + 5, y + 4, kWhite);
    c.Fill(x + 4, y + 12, x + 9, y + 12, kBlack);         // neck
    c.Fill(x + 5, y + 12, x + 8, y + 12, kGrey);
    c.Box(x - 1, y + 13, x + 14, y + 17);                 // case
    c.Line(x + 7, y + 15, x + 11, y + 15, kBlack);        // drive slot
    c.Set(x + 2, y + 15, kLime);                          // power light
}

// The same computer at 16x16: 7 pixels wide, the screen filling the monitor.
void Computer16(Canvas& c, int x, int y) {
    c.Fill(x, y, x + 6, y + 5, kBlack);
    c.Fill(x + 1, y + 1, x + 5, y + 4, kSilver);
    c.Fill(x + 1, y + 1, x + 5, y + 3, kBlue);
    c.Line(x + 2, y + 2, x + 3, y + 2, kCyan);
    c.Fill(x + 2, y + 6, x + 4, y + 6, kBlack);
    c.Fill(x, y + 7, x + 6, y + 9, kBlack);
    c.Fill(x + 1, y + 8, x + 5, y + 8, kSilver);
    c.Set(x + 1, y + 8, kLime);
}

Canvas Draw32() {
    Canvas c(32);
    // The cable goes first so both computers sit on top of its ends.
    c.Line(6, 18, 6, 24, kBlack);
    c.Line(7, 25, 8, 26, kBlack);
    c.Line(9, 27, 17, 27, kBlack);
    Computer32(c, 1, 1);
    Computer32(c, 17, 12);
    return c;
}

Canvas Draw16() {
    Canvas c(16);
    c.Line(3, 10, 3, 12, kBlack);
    c.Line(4, 13, 9, 13, kBlack);
    Computer16(c, 0, 0);
    Computer16(c, 9, 5);
    return c;
}

void Put16(std::vector<unsigned char>& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(std::vector<unsigned char>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// One icon image: header with doubled height, palette, 4-bit colour rows and the
// 1-bit mask, both bottom-up with rows padded to 4 bytes.
std::vector<unsigned char> EncodeImage(const Canvas& c) {
    const int n = c.Size();
    const int xorStride = ((n * 4 + 31) / 32) * 4;
    const int andStride = ((n + 31) / 32) * 4;
    std::vector<unsigned char> b;
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(n));
    Put32(b, static_cast<std::uint32_t>(2 * n));
    Put16(b, 1);
    Put16(b, 4);
    Put32(b, 0);                                          // BI_RGB
    Put32(b, static_cast<std::uint32_t>((xorStride + andStride) * n));
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, 16);
    Put32(b, 0);
    for (const auto& rgb : kPalette) {
        b.push_back(rgb[2]);
        b.push_back(rgb[1]);
        b.push_back(rgb[0]);
        b.push_back(0);
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<unsigned char> row(static_cast<size_t>(xorStride), 0);
        for (int x = 0; x < n; ++x) {
            const int v = c.At(x, y) == kClear ? kBlack : c.At(x, y);
            row[static_cast<size_t>(x / 2)] |= static_cast<unsigned char>(x % 2 ? v : v << 4);
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    for (int y = n - 1; y >= 0; --y) {
        std::vector<unsigned char> row(static_cast<size_t>(andStride), 0);
        for (int x = 0; x < n; ++x)
            if (c.At(x, y) == kClear) row[static_cast<size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: makeicon <out.ico>\n");
        return 2;
    }
    const std::vector<unsigned char> images[] = {EncodeImage(Draw32()), EncodeImage(Draw16())};
    const int sizes[] = {32, 16};

    std::vector<unsigned char> file;
    Put16(file, 0);
    Put16(file, 1);                                       // icon
    Put16(file, 2);
    std::uint32_t offset = 6 + 2 * 16;
    for (int i = 0; i < 2; ++i) {
        file.push_back(static_cast<unsigned char>(sizes[i]));
        file.push_back(static_cast<unsigned char>(sizes[i]));
        file.push_back(16);                               // colours
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 4);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "makeicon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
