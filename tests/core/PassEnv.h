#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "backup/CopyPass.h"

namespace merovel::test {

// One pass over C:\DATOS\ into D:\COPIAS\ against the scripted host.
struct PassEnv {
    PassEnv() {
        host.AddDrive(L"C:");
        host.AddDrive(L"D:");
        host.AddFolder(L"C:\\DATOS");
        host.AddFolder(L"D:\\COPIAS");
    }
    void RunPass(const std::wstring& origen = L"C:\\DATOS\\",
             const std::wstring& destino = L"D:\\COPIAS\\") {
        procesa(host, view, totals, origen, destino);
    }
    // A file of length bytes (its content stands for them).
    void AddSized(const std::wstring& path, std::int64_t length, std::int64_t time = 100) {
        host.AddFile(path, "x", time);
        host.SetLength(path, length);
    }
    std::wstring Text(ProgressLabel label) { return view.texts[label]; }
    std::vector<std::wstring> History(ProgressLabel label) {
        std::vector<std::wstring> texts;
        for (const auto& [l, text] : view.history) {
            if (l == label) texts.push_back(text);
        }
        return texts;
    }

    FakeHost host;
    FakeProgressView view;
    RunTotals totals;
};

}  // namespace merovel::test
