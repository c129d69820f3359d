#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backup/Pass.h"
#include "backup/ProgressView.h"
#include "host/HostServices.h"

namespace merovel {

// The candidate names, one after another in one text: a folder of 100,000
// names costs a fifth of what as many strings would.
class NameList {
public:
    void push_back(const std::wstring& name) {
        chars_ += name;
        ends_.push_back(chars_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::wstring operator[](std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return chars_.substr(start, ends_[i] - start);
    }

private:
    std::wstring chars_;
    std::vector<std::size_t> ends_;
};

// What the source folder holds: its files, and how many folders beside them.
struct SourceFolder {
    NameList files;
    std::size_t folders = 0;
};

// Lists the files of the folder Origen, one level; prefix is the folder as
// the copies' source paths spell it. Folders are counted and skipped.
SourceFolder ListCandidates(Pass& pass, HostServices& host, ProgressView& view, const std::wstring& Origen,
                            const std::wstring& prefix);

// Whether a name from the source field or a listing, put after the
// destination folder, still names a file of that folder.
bool IsPlainName(const std::wstring& name);

}  // namespace merovel
