// Times the host's own file operations without the window, one folder at a
// time, so that a change in host/Win32Host.cpp can be measured alone:
//
//   hostbench copy  SRC DST   Win32Host::CopyFile for every file of SRC into DST
//   hostbench floor SRC DST   CopyFileW for the same files, as a yardstick
//   hostbench pass  SRC DST   the host calls a copy pass makes per file: the
//                             destination folder and the target exist, both
//                             times, and for a new or changed file its length
//                             and the copy
//   hostbench procesa SRC DST the copy pass itself, away from the window as
//                             the program runs it, with labels that go nowhere
//
// --no-snapshots after DST turns off the host's folder snapshots: every
// question then goes to the file system.
//
// DST is made when missing. Prints key=value lines: files, copied, seconds,
// ms_per_file, mib_per_s. Exit code 1 when an operation failed.
#include "host/Win32.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backup/CopyPass.h"
#include "host/Win32Host.h"

namespace {

double Seconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

std::wstring WithSlash(std::wstring path) {
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path;
}

struct File {
    std::wstring name;
    std::int64_t size;
};

std::vector<File> FilesOf(const std::wstring& folder) {
    std::vector<File> files;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            files.push_back({data.cFileName, (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) |
                                                 data.nFileSizeLow});
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

void Report(std::size_t files, long copied, std::int64_t bytes, double seconds, long failed) {
    std::printf("files=%zu\ncopied=%ld\nseconds=%.6f\nms_per_file=%.4f\nmib_per_s=%.1f\n"
                "failed=%ld\n",
                files, copied, seconds, files ? seconds * 1000 / files : 0.0,
                seconds > 0 ? bytes / seconds / (1 << 20) : 0.0, failed);
}

// Labels that keep their texts and show nothing.
class SilentView : public merovel::ProgressView {
public:
    void SetText(merovel::ProgressLabel label, const std::wstring& text) override {
        texts_[static_cast<int>(label)] = text;
    }
    std::wstring Text(merovel::ProgressLabel label) override {
        return texts_[static_cast<int>(label)];
    }
    void RepaintDestino() override {}

private:
    std::wstring texts_[4];
};

// The host with its snapshot switch within reach.
class BenchHost : public merovel::Win32Host {
public:
    using Win32Host::UseSnapshots;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    BenchHost host;
    host.BatchCopies(merovel::Win32Host::kCopyBatch);  // as the program does
    if ((mode != L"copy" && mode != L"floor" && mode != L"pass" && mode != L"procesa" &&
         mode != L"list") ||
        argc < 4) {
        std::fputs("usage: hostbench copy|floor|pass|procesa|list SRC DST\n", stderr);
        return 64;
    }
    const std::wstring source = WithSlash(argv[2]);
    const std::wstring target = WithSlash(argv[3]);
    if (argc > 4 && std::wstring(argv[4]) == L"--no-snapshots") host.UseSnapshots(false);
    if (mode == L"list") {  // the source listing alone, as the pass reads it
        const double start = Seconds();
        std::size_t n = 0;
        for (std::wstring name = host.ListFirst(source, merovel::kMaskAll); !name.empty();
             name = host.ListNext()) {
            if (host.GetAttributes(source + name) & merovel::kAttrDirectory) continue;
            ++n;
        }
        Report(n, 0, 0, Seconds() - start, 0);
        return 0;
    }
    if (mode == L"procesa") {
        SilentView view;
        merovel::RunTotals totals;
        const double start = Seconds();
        host.RunOffWindow([&] { merovel::procesa(host, view, totals, source, target); }, [] {});
        Report(static_cast<std::size_t>(FilesOf(source).size()),
               static_cast<long>(totals.TotalArchivos), totals.TotalBytes, Seconds() - start,
               static_cast<long>(totals.failedCopies));
        return totals.failedCopies ? 1 : 0;
    }
    CreateDirectoryW(target.c_str(), nullptr);  // already there is fine
    const std::vector<File> files = FilesOf(source);

    long failed = 0, copied = 0;
    std::int64_t bytes = 0;
    const double start = Seconds();
    for (const File& file : files) {
        const std::wstring from = source + file.name;
        const std::wstring to = target + file.name;
        try {
            if (mode == L"copy") {
                host.CopyFile(from, to);
                ++copied;
                bytes += file.size;
            } else if (mode == L"floor") {
                if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
                    ++failed;
                    continue;
                }
                ++copied;
                bytes += file.size;
            } else {
                if (!host.Matches(target, merovel::kMaskAll)) ++failed;
                if (!host.Matches(to, merovel::kMaskNormal) ||
                    host.GetModifiedTime(to) != host.GetModifiedTime(from)) {
                    bytes += host.GetFileLength(from);
                    host.CopyFile(from, to);
                    ++copied;
                }
            }
        } catch (const merovel::HostError& e) {
            std::fprintf(stderr, "hostbench: error %d on %ls\n", e.number(), file.name.c_str());
            ++failed;
        }
    }
    for (const merovel::FailedCopy& copy : host.FinishCopies()) {
        std::fprintf(stderr, "hostbench: error %d on %ls\n", copy.error, copy.source.c_str());
        ++failed;
        --copied;
    }
    Report(files.size(), copied, bytes, Seconds() - start, failed);
    return failed ? 1 : 0;
}
