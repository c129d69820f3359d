#include <gtest/gtest.h>

#include <map>
#include <string>

#include "TempFolder.h"
#include "backup/CopyPass.h"
#include "host/Win32Host.h"

// Files kept only in the cloud (OneDrive Files On-Demand): the folder lists
// them like any other file, reading one downloads it, and a download that
// fails says why in words the user can act on.
namespace merovel {
namespace {

using test::ReadBytes;
using test::TempFolder;

// Reads a cloud-only file as Windows does when the download fails: the
// open works, the first read fails with the cloud's own code.
class CloudHost : public Win32Host {
public:
    CloudHost(const std::wstring& cloudFile, DWORD failure) : cloudFile_(cloudFile), failure_(failure) {}

protected:
    unsigned long ReadSource(void* file, void* buffer, unsigned long size,
                             unsigned long& got) override {
        wchar_t path[MAX_PATH] = {};
        GetFinalPathNameByHandleW(file, path, MAX_PATH, 0);
        const std::wstring name = path;
        if (failure_ != ERROR_SUCCESS && name.size() >= cloudFile_.size() &&
            name.compare(name.size() - cloudFile_.size(), cloudFile_.size(), cloudFile_) == 0) {
            got = 0;
            return failure_;
        }
        return Win32Host::ReadSource(file, buffer, size, got);
    }

private:
    std::wstring cloudFile_;
    DWORD failure_;
};

class Labels : public ProgressView {
public:
    void SetText(ProgressLabel label, const std::wstring& text) override { texts_[label] = text; }
    std::wstring Text(ProgressLabel label) override { return texts_[label]; }
    void RepaintDestino() override {}

private:
    std::map<ProgressLabel, std::wstring> texts_;
};

TEST(CloudFiles, ACloudFileIsCopiedOrItsDownloadFailureNamed) {
    struct Case {
        DWORD code;  // ERROR_CLOUD_FILE_*
        const wchar_t* reason;
    };
    const Case cases[] = {
        {362, L"El archivo está solo en la nube y OneDrive (o su programa de sincronización) no "
              L"está en marcha"},  // PROVIDER_NOT_RUNNING
        {404, L"El archivo está solo en la nube y OneDrive (o su programa de sincronización) no "
              L"está en marcha"},  // PROVIDER_TERMINATED
        {388, L"El archivo está solo en la nube y no hay conexión para descargarlo"},  // NETWORK_UNAVAILABLE
        {426, L"El archivo está solo en la nube y no hay conexión para descargarlo"},  // REQUEST_TIMEOUT
        {386, L"El archivo está solo en la nube y no se pudo descargar: inicie sesión en OneDrive"},
        {395, L"El archivo está solo en la nube y no se pudo descargar: inicie sesión en OneDrive"},
        {389, L"El archivo está solo en la nube y no se pudo descargar"},  // UNSUCCESSFUL
        {ERROR_SUCCESS, nullptr},  // downloaded: copied like any other
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TempFolder dir;
        const std::wstring source = dir.MakeFolder(L"OneDrive");
        const std::wstring destination = dir.MakeFolder(L"COPIA");
        dir.MakeFile(L"OneDrive\\local.txt", "en el disco");
        // Wine keeps no offline or recall bits: the host below knows the
        // cloud file by its name.
        dir.MakeFile(L"OneDrive\\informe.docx", "en la nube");
        dir.MakeFile(L"COPIA\\informe.docx", "copia de ayer");

        CloudHost host(L"\\informe.docx", c.code);
        Labels labels;
        RunTotals totals;
        host.RunOffWindow([&] { procesa(host, labels, totals, source, destination); }, [] {});

        EXPECT_EQ(ReadBytes(destination + L"local.txt"), "en el disco");
        EXPECT_EQ(totals.TotalArchivos, 2u) << "the cloud file was not listed or not tried";
        if (c.reason == nullptr) {
            EXPECT_EQ(totals.failedCopies, 0u);
            EXPECT_EQ(ReadBytes(destination + L"informe.docx"), "en la nube");
            continue;
        }
        ASSERT_EQ(totals.failedCopies, 1u);
        EXPECT_EQ(totals.notCopied[0].name, host.ToUpper(source) + L"informe.docx");
        EXPECT_EQ(totals.notCopied[0].reason, c.reason);
        EXPECT_EQ(ReadBytes(destination + L"informe.docx"), "copia de ayer");
    }
}

}  // namespace
}  // namespace merovel
