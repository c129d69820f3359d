// Placeholder: a blank 16x16 16-colour icon until the drawing lands.
#include <cstdint>
#include <cstdio>
#include <vector>
static void put16(std::vector<unsigned char>& b, unsigned v) { b.push_back(v & 255); b.push_back(v >> 8); }
static void put32(std::vector<unsigned char>& b, unsigned v) { put16(b, v & 0xFFFF); put16(b, v >> 16); }
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<unsigned char> img;
    put32(img, 40); put32(img, 16); put32(img, 32); put16(img, 1); put16(img, 4);
    put32(img, 0); put32(img, 0); put32(img, 0); put32(img, 0); put32(img, 16); put32(img, 0);
    for (int i = 0; i < 16; ++i) put32(img, i == 15 ? 0xFFFFFF : 0);
    for (int i = 0; i < 16 * 8; ++i) img.push_back(0xFF);
    for (int i = 0; i < 16 * 4; ++i) img.push_back(0);
    std::vector<unsigned char> f;
    put16(f, 0); put16(f, 1); put16(f, 1);
    f.push_back(16); f.push_back(16); f.push_back(16); f.push_back(0);
    put16(f, 1); put16(f, 4); put32(f, static_cast<unsigned>(img.size())); put32(f, 22);
    f.insert(f.end(), img.begin(), img.end());
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    std::fwrite(f.data(), 1, f.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
