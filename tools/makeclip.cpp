// Draws the file-copy clip, a sheet of paper flying in an arc from one folder to
// another, and writes it as an RLE8 AVI that the animation control can play.
// Usage: makeclip <out.avi>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 272;
constexpr int kHeight = 40;
constexpr int kFrames = 20;
constexpr int kFramesPerSecond = 12;

// Palette slots. The background goes in slot 0 and fills pixel (0,0): the control
// shows that colour as transparent, so the clip blends into any button face.
enum Colour : unsigned char {
    kBackground, kOutline, kPaper, kPaperShade, kInk,
    kFolderBack, kFolderFront, kFolderLight, kFolderEdge, kColourCount
};

const unsigned char kPalette[kColourCount][3] = {
    {212, 208, 200},  // background, the classic button face
    {0, 0, 0},        // outline
    {255, 255, 255},  // paper
    {160, 160, 164},  // paper edge and folded corner
    {0, 0, 160},      // writing on the paper
    {200, 150, 30},   // folder back panel
    {255, 210, 80},   // folder front panel
    {255, 240, 170},  // folder highlight
    {128, 80, 0},     // folder outline
};

constexpr double kPi = 3.14159265358979323846;
constexpr double kTilt = 0.6;  // radians; the sheet leans at most this far

class Frame {
public:
    Frame() : px_(static_cast<size_t>(kWidth * kHeight), kBackground) {}

    unsigned char At(int x, int y) const { return px_[static_cast<size_t>(y * kWidth + x)]; }
    void Set(int x, int y, unsigned char c) {
        // The outermost ring stays background so the transparent colour is sampled reliably.
        if (x >= 1 && y >= 1 && x < kWidth - 1 && y < kHeight - 1) px_[static_cast<size_t>(y * kWidth + x)] = c;
    }
    void Fill(int x0, int y0, int x1, int y1, unsigned char c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }

private:
    std::vector<unsigned char> px_;
};

// An open folder seen from the front. Its back panel, with the tab, is drawn before
// the sheet and its front panel after, so the sheet seems to go in and out of it.
struct Folder {
    int left;
    static constexpr int kWide = 44;
    static constexpr int kBackTop = 12;
    static constexpr int kFrontTop = 21;
    static constexpr int kBottom = 37;

    void DrawBack(Frame& f) const {
        const int right = left + kWide - 1;
        f.Fill(left + 2, kBackTop - 4, left + 16, kBackTop, kFolderEdge);      // tab
        f.Fill(left + 3, kBackTop - 3, left + 15, kBackTop, kFolderBack);
        f.Fill(left, kBackTop, right, kBottom, kFolderEdge);
        f.Fill(left + 1, kBackTop + 1, right - 1, kBottom - 1, kFolderBack);
    }
    void DrawFront(Frame& f) const {
        const int right = left + kWide - 1;
        // The front leans back a little: its top edge is two pixels narrower on each side.
        for (int y = kFrontTop; y <= kBottom; ++y) {
            const int inset = y < kFrontTop + 4 ? (kFrontTop + 4 - y) / 2 : 0;
            f.Fill(left + inset, y, right - inset, y, kFolderEdge);
            if (y > kFrontTop && y < kBottom) f.Fill(left + inset + 1, y, right - inset - 1, y, kFolderFront);
        }
        f.Fill(left + 3, kFrontTop + 1, right - 3, kFrontTop + 1, kFolderLight);
        f.Fill(left + 1, kFrontTop + 3, left + 1, kBottom - 2, kFolderLight);
    }
};

// A sheet of paper centred on (cx, cy), turned by angle radians, with a dog-eared
// corner and a few lines of writing. Each pixel is mapped back into the sheet.
void DrawSheet(Frame& f, double cx, double cy, double angle) {
    constexpr double kW = 13, kH = 16, kEar = 4;
    const double cs = std::cos(angle), sn = std::sin(angle);
    const double reach = std::sqrt(kW * kW + kH * kH) / 2 + 1;
    for (int y = static_cast<int>(cy - reach); y <= static_cast<int>(cy + reach) + 1; ++y) {
        for (int x = static_cast<int>(cx - reach); x <= static_cast<int>(cx + reach) + 1; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = dx * cs + dy * sn + kW / 2;     // 0..kW across the sheet
            const double v = -dx * sn + dy * cs + kH / 2;    // 0..kH down the sheet
            if (u < 0 || v < 0 || u >= kW || v >= kH) continue;
            const double fromEar = (kW - u) + v;            // distance along the cut corner
            if (fromEar < kEar) continue;
            const bool onFlap = u >= kW - kEar - 1 && v < kEar + 1 && u - v <= kW - kEar;
            unsigned char c = kPaper;
            if (u < 1 || v < 1 || u >= kW - 1 || v >= kH - 1 || fromEar < kEar + 1) {
                c = kOutline;
            } else if (onFlap) {
                c = u < kW - kEar || v >= kEar ? kOutline : kPaperShade;
            } else {
                // Three lines of writing, 3 pixels apart; a turned line is drawn a little
                // thicker so it stays unbroken, and the last one is shorter.
                const double halfWidth = 0.5 * (std::fabs(cs) + std::fabs(sn));
                for (int line = 0; line < 3; ++line) {
                    const double centre = 6.5 + 3 * line;
                    const double end = line == 2 ? kW - 6 : kW - 3;
                    if (std::fabs(v - centre) < halfWidth && u >= 3 && u < end) c = kInk;
                }
            }
            f.Set(x, y, c);
        }
    }
}

Frame DrawFrame(int index) {
    const Folder from{14};
    const Folder to{kWidth - 14 - Folder::kWide};
    Frame f;
    from.DrawBack(f);
    to.DrawBack(f);
    // Each folder already holds a sheet, tucked a little lower than the flying one.
    DrawSheet(f, from.left + 15, 22, -0.15);
    DrawSheet(f, to.left + 29, 22, 0.15);

    // The sheet leaves the first folder, climbs, and drops into the second one; it
    // eases in and out of the folders, leans forward while climbing and back while
    // dropping.
    const double t = static_cast<double>(index) / (kFrames - 1);
    const double s = (t + t * t * (3 - 2 * t)) / 2;
    const double x0 = from.left + Folder::kWide / 2.0, x1 = to.left + Folder::kWide / 2.0;
    const double cx = x0 + (x1 - x0) * s;
    const double cy = 20.0 - 11.0 * std::sin(kPi * s);
    const double angle = kTilt * std::sin(2 * kPi * s);
    DrawSheet(f, cx, cy, angle);

    from.DrawFront(f);
    to.DrawFront(f);
    return f;
}

// BI_RLE8, bottom-up: runs of a repeated index as (count, index), other stretches as
// absolute blocks (0, count, bytes, pad to a word); each row ends with (0, 0) and
// the picture with (0, 1). Every pixel is written, so no frame depends on another.
std::vector<unsigned char> EncodeRle8(const Frame& f) {
    std::vector<unsigned char> out;
    for (int y = kHeight - 1; y >= 0; --y) {
        int x = 0;
        while (x < kWidth) {
            int run = 1;
            while (x + run < kWidth && run < 255 && f.At(x + run, y) == f.At(x, y)) ++run;
            if (run >= 3 || x + run == kWidth) {
                out.push_back(static_cast<unsigned char>(run));
                out.push_back(f.At(x, y));
                x += run;
                continue;
            }
            // Gather pixels until a run of three or more starts.
            int end = x;
            while (end < kWidth && end - x < 255) {
                if (end + 2 < kWidth && f.At(end, y) == f.At(end + 1, y) && f.At(end, y) == f.At(end + 2, y)) break;
                ++end;
            }
            const int count = end - x;
            if (count < 3) {
                for (int i = 0; i < count; ++i) {
                    out.push_back(1);
                    out.push_back(f.At(x + i, y));
                }
            } else {
                out.push_back(0);
                out.push_back(static_cast<unsigned char>(count));
                for (int i = 0; i < count; ++i) out.push_back(f.At(x + i, y));
                if (count % 2) out.push_back(0);
            }
            x = end;
        }
        out.push_back(0);
        out.push_back(y == 0 ? 1 : 0);
    }
    return out;
}

class Writer {
public:
    void Put16(unsigned v) {
        bytes_.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes_.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    }
    void Put32(std::uint32_t v) {
        Put16(v & 0xFFFF);
        Put16(v >> 16);
    }
    void PutFourcc(const char* cc) { bytes_.insert(bytes_.end(), cc, cc + 4); }
    void PutBytes(const std::vector<unsigned char>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

    // Starts a chunk (or a LIST/RIFF with its type) and returns where its size goes.
    size_t Open(const char* id, const char* type = nullptr) {
        PutFourcc(id);
        const size_t at = bytes_.size();
        Put32(0);
        if (type) PutFourcc(type);
        return at;
    }
    void Close(size_t sizeAt) {
        const auto size = static_cast<std::uint32_t>(bytes_.size() - sizeAt - 4);
        for (int i = 0; i < 4; ++i) bytes_[sizeAt + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (8 * i));
        if (bytes_.size() % 2) bytes_.push_back(0);
    }
    size_t Size() const { return bytes_.size(); }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAviifKeyframe = 0x10;
constexpr std::uint32_t kBiRle8 = 1;

std::vector<unsigned char> BuildAvi() {
    std::vector<std::vector<unsigned char>> frames;
    std::uint32_t largest = 0;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(EncodeRle8(DrawFrame(i)));
        if (frames.back().size() > largest) largest = static_cast<std::uint32_t>(frames.back().size());
    }
    const std::uint32_t usPerFrame = 1000000 / kFramesPerSecond;

    Writer w;
    const size_t riff = w.Open("RIFF", "AVI ");
    const size_t hdrl = w.Open("LIST", "hdrl");
    const size_t avih = w.Open("avih");
    w.Put32(usPerFrame);
    w.Put32(largest * kFramesPerSecond);                  // max bytes per second
    w.Put32(0);                                           // padding granularity
    w.Put32(kAvifHasIndex);
    w.Put32(kFrames);
    w.Put32(0);                                           // initial frames
    w.Put32(1);                                           // streams
    w.Put32(largest);
    w.Put32(kWidth);
    w.Put32(kHeight);
    for (int i = 0; i < 4; ++i) w.Put32(0);
    w.Close(avih);

    const size_t strl = w.Open("LIST", "strl");
    const size_t strh = w.Open("strh");
    w.PutFourcc("vids");
    w.PutFourcc("RLE ");
    w.Put32(0);                                           // flags
    w.Put16(0);                                           // priority
    w.Put16(0);                                           // language
    w.Put32(0);                                           // initial frames
    w.Put32(1);                                           // scale
    w.Put32(kFramesPerSecond);                            // rate
    w.Put32(0);                                           // start
    w.Put32(kFrames);                                     // length
    w.Put32(largest);
    w.Put32(0xFFFFFFFFu);                                 // default quality
    w.Put32(0);                                           // sample size
    w.Put16(0);
    w.Put16(0);
    w.Put16(kWidth);
    w.Put16(kHeight);
    w.Close(strh);

    const size_t strf = w.Open("strf");
    w.Put32(40);
    w.Put32(kWidth);
    w.Put32(kHeight);
    w.Put16(1);
    w.Put16(8);
    w.Put32(kBiRle8);
    w.Put32(largest);                                     // the decoder may read this far
    w.Put32(0);
    w.Put32(0);
    w.Put32(256);
    w.Put32(0);
    for (int i = 0; i < 256; ++i) {
        const unsigned char* rgb = i < kColourCount ? kPalette[i] : kPalette[kBackground];
        w.Put16(static_cast<unsigned>(rgb[2] | rgb[1] << 8));
        w.Put16(rgb[0]);
    }
    w.Close(strf);
    w.Close(strl);
    w.Close(hdrl);

    const size_t movi = w.Open("LIST", "movi");
    const size_t moviType = movi + 4;                     // index offsets count from the 'movi' fourcc
    std::vector<std::uint32_t> offsets;
    for (const auto& data : frames) {
        offsets.push_back(static_cast<std::uint32_t>(w.Size() - moviType));
        const size_t chunk = w.Open("00dc");
        w.PutBytes(data);
        w.Close(chunk);
    }
    w.Close(movi);

    const size_t idx1 = w.Open("idx1");
    for (size_t i = 0; i < frames.size(); ++i) {
        w.PutFourcc("00dc");
        w.Put32(kAviifKeyframe);
        w.Put32(offsets[i]);
        w.Put32(static_cast<std::uint32_t>(frames[i].size()));
    }
    w.Close(idx1);
    w.Close(riff);
    return w.Bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: makeclip <out.avi>\n");
        return 2;
    }
    const std::vector<unsigned char> avi = BuildAvi();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(avi.data(), 1, avi.size(), out) == avi.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "makeclip: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
