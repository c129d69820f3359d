#pragma once

// One table of existence and listing cases that the scripted host and the
// Win32 host must both answer as written, so that the core's tests stand on
// what the real host does.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/HostServices.h"

namespace merovel::test {

struct EntrySpec {
    const wchar_t* path;  // inside the case folder
    bool folder;
    int attributes;  // read-only, hidden, system
};

// The tree the cases look at.
inline const EntrySpec kCaseTree[] = {
    {L"normal.txt", false, 0},
    {L"readonly.txt", false, kAttrReadOnly},
    {L"hidden.txt", false, kAttrHidden},
    {L"system.txt", false, kAttrSystem},
    {L"hidsys.txt", false, kAttrHidden | kAttrSystem},
    {L"sub", true, 0},
    {L"sub\\inner.txt", false, 0},
    {L"empty", true, 0},
    {L"hiddensub", true, kAttrHidden},
    {L"hiddensub\\inner.txt", false, 0},
};

using Names = std::vector<std::wstring>;

struct ListingCase {
    const wchar_t* path;  // after the case folder or drive root
    int mask;
    Names names;  // the whole listing, sorted
    bool thereWithoutNames = false;  // Matches says yes though nothing is listed
};

inline const ListingCase kTreeCases[] = {
    {L"", 0, {L"normal.txt", L"readonly.txt"}},
    {L"", 2, {L"hidden.txt", L"normal.txt", L"readonly.txt"}},
    {L"", 4, {L"normal.txt", L"readonly.txt", L"system.txt"}},
    {L"", kMaskFiles, {L"hidden.txt", L"hidsys.txt", L"normal.txt", L"readonly.txt", L"system.txt"}},
    {L"", 16, {L".", L"..", L"empty", L"normal.txt", L"readonly.txt", L"sub"}},
    {L"", kMaskAll, {L".", L"..", L"empty", L"hidden.txt", L"hiddensub", L"hidsys.txt",
                     L"normal.txt", L"readonly.txt", L"sub", L"system.txt"}},
    {L"sub\\", 0, {L"inner.txt"}},
    {L"sub\\", kMaskAll, {L".", L"..", L"inner.txt"}},
    {L"SUB\\INNER.TXT", 0, {L"inner.txt"}},
    {L"sub\\.", kMaskAll, {L"sub"}},  // the path names sub itself
    {L"sub\\.", 0, {}},
    {L"sub\\..\\normal.txt", 0, {L"normal.txt"}},
    {L"empty\\", 0, {}},
    {L"empty\\", 16, {L".", L".."}},
    {L"hiddensub\\", 0, {L"inner.txt"}},
    {L"hiddensub\\", kMaskAll, {L".", L"..", L"inner.txt"}},
    {L"hiddensub", 16, {}},
    {L"hiddensub", 18, {L"hiddensub"}},
    {L"hiddensub", kMaskAll, {L"hiddensub"}},
    {L"sub", 0, {}},
    {L"sub", kMaskFiles, {}},
    {L"sub", kMaskAll, {L"sub"}},
    {L"normal.txt", 0, {L"normal.txt"}},
    {L"NORMAL.TXT", 0, {L"normal.txt"}},
    {L"readonly.txt", 0, {L"readonly.txt"}},
    {L"hidden.txt", 0, {}},
    {L"hidden.txt", 2, {L"hidden.txt"}},
    {L"hidden.txt", kMaskFiles, {L"hidden.txt"}},
    {L"system.txt", 2, {}},
    {L"system.txt", kMaskFiles, {L"system.txt"}},
    {L"hidsys.txt", 2, {}},
    {L"hidsys.txt", kMaskFiles, {L"hidsys.txt"}},
    {L"hidsys.txt", kMaskAll, {L"hidsys.txt"}},
    {L"missing.txt", kMaskAll, {}},
    {L"missing\\", kMaskAll, {}},
    {L"missing\\x.txt", kMaskAll, {}},
    {L"*.txt", 0, {L"normal.txt", L"readonly.txt"}},
    {L"*.txt", kMaskAll, {L"hidden.txt", L"hidsys.txt", L"normal.txt", L"readonly.txt",
                          L"system.txt"}},
    {L"hid*", kMaskAll, {L"hidden.txt", L"hiddensub", L"hidsys.txt"}},
    {L"*.zzz", kMaskAll, {}},
    {L"normal.txt\\", kMaskAll, {}},
    {L"normal.txt\\x", kMaskAll, {}},
};

// A drive's root: empty, as a new memory stick, then with one file and one folder.
inline const ListingCase kEmptyRootCases[] = {
    {L"", 0, {}},
    {L"", kMaskAll, {}, true},  // there, so a backup may go to it
    {L"file.txt", kMaskAll, {}},
    {L"*", kMaskAll, {}},
};
inline const ListingCase kRootCases[] = {
    {L"", 0, {L"file.txt"}},
    {L"", kMaskAll, {L"SUB", L"file.txt"}},
    {L"SUB\\", kMaskAll, {L".", L".."}},
    {L"file.txt", kMaskFiles, {L"file.txt"}},
};

inline Names ListAll(HostServices& host, const std::wstring& path, int mask) {
    Names names;
    for (std::wstring name = host.ListFirst(path, mask); !name.empty(); name = host.ListNext()) {
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <std::size_t N>
void ExpectCases(HostServices& host, const std::wstring& base, const ListingCase (&cases)[N]) {
    for (const ListingCase& c : cases) {
        const std::wstring path = base + c.path;
        SCOPED_TRACE(testing::Message() << testing::PrintToString(path) << " mask " << c.mask);
        try {
            EXPECT_EQ(ListAll(host, path, c.mask), c.names);
            EXPECT_EQ(host.Matches(path, c.mask), !c.names.empty() || c.thereWithoutNames);
        } catch (const HostError& e) {
            ADD_FAILURE() << "error " << e.number();
        }
    }
}

}  // namespace merovel::test
