#include "FakeHost.h"

#include "helpers/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "app/Settings.h"

namespace merovel::test {

namespace {

// Error numbers thrown when ListNext runs with no listing in progress, and when a file is read or
// written against the direction it was opened in.
constexpr int kInvalidCall = 5;
constexpr int kBadFileMode = 54;

// Shifts a-z and the range 0xE0 to 0xFE, except 0xF7, down by 32, and maps 0xFF to 0x178; all
// other characters are returned unchanged, so L'b' becomes L'B' and L'1' stays L'1'.
wchar_t UpperChar(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<wchar_t>(c - 32);
    if (c == 0xFF) return 0x178;
    return c;
}

// Used on drive letters, path parts and scripted failure paths so that keys and comparisons ignore
// case.
std::wstring Upper(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out) c = UpperChar(c);
    return out;
}

// Empty parts are dropped, so "\A\\B\" gives {"A", "B"}: leading, doubled and trailing backslashes
// all vanish.
std::vector<std::wstring> SplitParts(const std::wstring& text) {
    std::vector<std::wstring> parts;
    std::wstring part;
    for (const wchar_t c : text) {
        if (c == L'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

bool HasWildcard(const std::wstring& text) {
    return text.find_first_of(L"*?") != std::wstring::npos;
}

// Case-insensitive match with * and ?. Greedy, going back only to the last
// star: a name full of stars must not take exponential time.
bool WildMatch(const wchar_t* pattern, const wchar_t* name) {
    // star holds the last '*' seen in the pattern, and resume holds the name position that star
    // began matching at. On a mismatch the star swallows one more character and matching restarts
    // just after it. For "A*C" against "abxc": 'A' matches 'a', the star is set at 'b', 'C' fails
    // on 'b' and then on 'x', matches 'c', and true is returned.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == L'?' || UpperChar(*pattern) == UpperChar(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    // Trailing stars match nothing, so the name matches only if the whole pattern is used up.
    return *pattern == 0;
}

// Only the hidden, system and directory bits can exclude an entry, and each one it carries must
// also be set in mask. A hidden file fails with mask 0, while a plain archive file passes any
// mask.
bool PassesMask(int attrs, int mask) {
    return (attrs & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~mask) == 0;
}

// The name a path gives its last component, in the case it was written.
std::wstring LastName(const std::wstring& path) {
    // The drive prefix is cut off before splitting, so "C:" alone yields an empty name.
    const auto parts = SplitParts(path.size() >= 2 && path[1] == L':' ? path.substr(2) : path);
    return parts.empty() ? std::wstring() : parts.back();
}

// Characters above 0xFF become '?', and the rest keep their low byte; ReadLine widens each byte
// back, so Latin-1 text survives a write and read round trip.
std::string ToSingleByte(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

FakeHost::FakeHost() = default;

// --- Set-up and inspection -----------------------------------------------------

void FakeHost::AddDrive(const std::wstring& designator, int type) {
    // Only the first two characters are kept, uppercased, and the root key keeps its backslash
    // ("C:\"). Create refuses any path whose drive root was not added this way.
    const std::wstring drive = Upper(designator.substr(0, 2));
    Node root;
    root.folder = true;
    root.attrs = kAttrDirectory;
    nodes_[drive + L"\\"] = root;
    driveTypes_[drive] = type;
}

void FakeHost::SetDriveType(const std::wstring& designator, int type) {
    // Keyed by the whole uppercased designator, while GetDriveType looks up the designator as
    // given, so both must use the same form, for example "C:".
    driveTypes_[Upper(designator)] = type;
}

void FakeHost::SetFileSystem(const std::wstring& designator, const std::wstring& name) {
    // CopyFile and FileSystemName look this up by the two-character drive of a key, so only the
    // "C:" form takes effect.
    fileSystems_[Upper(designator)] = name;
}

void FakeHost::SetCurrentFolder(const std::wstring& folder) {
    // A failed gtest assertion returns from here and leaves the current folder as it was; on
    // success the normalized key is stored, which later relative paths resolve against.
    const auto key = Key(folder);
    ASSERT_TRUE(key && Find(*key) && Find(*key)->folder) << "no folder to make current";
    currentFolder_ = *key;
}

void FakeHost::AddFolder(const std::wstring& path, int attrs) {
    // An existing node is reused and only its attributes are replaced; the directory bit is always
    // forced on.
    Node& node = Create(path, true);
    node.attrs = attrs | kAttrDirectory;
}

void FakeHost::AddFile(const std::wstring& path, const std::string& content, std::int64_t time,
                       int attrs) {
    // Re-adding an existing path overwrites its content, length and time; the directory bit is
    // always cleared.
    Node& node = Create(path, false);
    node.content = content;
    node.length = static_cast<std::int64_t>(content.size());
    node.time = time;
    node.attrs = attrs & ~kAttrDirectory;
}

// Separates the reported length from the content, so GetFileLength, ReadBack bounds, used space
// and copy digests can differ from the actual bytes.
void FakeHost::SetLength(const std::wstring& path, std::int64_t length) {
    Node* node = Find(path);
    ASSERT_TRUE(node) << "no such file";
    node->length = length;
}

// GetModifiedTime reports this value while GetStoredTime keeps reporting time; CopyFile and
// SetModifiedTime clear it on the target.
void FakeHost::SetListedTime(const std::wstring& path, std::int64_t time) {
    Node* node = Find(path);
    ASSERT_TRUE(node) << "no such file";
    node->listedTime = time;
}

// CopyFile truncates a target's time on this drive down to a multiple of step, after any FAT
// clamp.
void FakeHost::SetTimeStep(const std::wstring& designator, std::int64_t step) {
    timeSteps_[Upper(designator)] = step;
}

// The key is unlinked from its parent's children first, and then the key and every key below it is
// erased from the map.
void FakeHost::RemoveTree(const std::wstring& path) {
    const auto key = Key(path);
    ASSERT_TRUE(key && nodes_.count(*key)) << "no such entry";
    auto& siblings = nodes_[ParentKey(*key)].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), *key), siblings.end());
    for (auto it = nodes_.begin(); it != nodes_.end();) {
        // The prefix is compared with a trailing backslash, so removing C:\A leaves C:\AB in
        // place.
        const bool inside = it->first == *key || it->first.compare(0, key->size() + 1, *key + L"\\") == 0;
        it = inside ? nodes_.erase(it) : std::next(it);
    }
}

// These names are returned as they stand, unfiltered, only when a listing names this folder with a
// trailing backslash and no pattern.
void FakeHost::SetListingNames(const std::wstring& folder, const std::vector<std::wstring>& names) {
    const auto key = Key(folder);
    ASSERT_TRUE(key) << "unsupported folder";
    listingNames_[*key] = names;
}

bool FakeHost::Exists(const std::wstring& path) const { return Find(path) != nullptr; }

// A missing path gives "<missing>" here and -1 from the other getters, so a test can assert on
// absence without first checking Exists.
std::string FakeHost::Content(const std::wstring& path) const {
    const Node* node = Find(path);
    return node ? node->content : std::string("<missing>");
}

std::int64_t FakeHost::Time(const std::wstring& path) const {
    const Node* node = Find(path);
    return node ? node->time : -1;
}

int FakeHost::Attributes(const std::wstring& path) const {
    const Node* node = Find(path);
    return node ? node->attrs : -1;
}

std::int64_t FakeHost::Length(const std::wstring& path) const {
    const Node* node = Find(path);
    return node ? node->length : -1;
}

// Children come out in the order they were created and spelled as they were written; an unknown
// folder gives an empty list.
std::vector<std::wstring> FakeHost::Entries(const std::wstring& folder) const {
    std::vector<std::wstring> names;
    if (const Node* node = Find(folder)) {
        for (const auto& key : node->children) names.push_back(nodes_.at(key).name);
    }
    return names;
}

// An empty path matches any path. The failure fires on the onCall-th matching call, and times
// limits how often: a positive count runs down, zero never fires, and a negative count fires every
// time. With onCall 2 and times 1, the first call passes, the second throws, and later calls pass.
void FakeHost::Fail(const std::wstring& op, int error, const std::wstring& path, int onCall,
                    int times) {
    Failure failure;
    failure.op = op;
    failure.path = Upper(path);
    failure.error = error;
    failure.onCall = onCall;
    failure.times = times;
    failures_.push_back(failure);
}

// An empty path counts every call of op; otherwise paths are compared without regard to case.
int FakeHost::CountCalls(const std::wstring& op, const std::wstring& path) const {
    int count = 0;
    for (const auto& call : calls) {
        if (call.op == op && (path.empty() || Upper(call.path) == Upper(path))) ++count;
    }
    return count;
}

std::vector<std::wstring> FakeHost::CopiedSources() const { return copied_; }

// --- Internals -----------------------------------------------------------------

void FakeHost::Enter(const std::wstring& op, const std::wstring& path) {
    // The call is logged before any failure is checked, so failing calls are counted too. Every
    // matching failure that it reaches bumps its seen count, and the first one ready to fire
    // throws, so failures later in the list are not visited on that call.
    calls.push_back({op, path});
    for (auto& failure : failures_) {
        if (failure.op != op || (!failure.path.empty() && failure.path != Upper(path))) continue;
        ++failure.seen;
        if (failure.seen < failure.onCall || failure.times == 0) continue;
        if (failure.times > 0) --failure.times;
        throw HostError(failure.error);
    }
}

// Gives "D:\PART\PART" in uppercase. A path without a leading backslash resolves against the
// current folder only when it is on the same drive; otherwise it resolves against that drive's
// root. A ".." at the root stays at the root. With current folder "C:\DATOS", "..\b" gives "C:\B"
// and "sub" gives "C:\DATOS\SUB". UNC paths give no key.
std::optional<std::wstring> FakeHost::Key(const std::wstring& path) const {
    const std::wstring currentDrive = currentFolder_.substr(0, 2);
    std::wstring drive = currentDrive;
    std::wstring rest = path;
    if (path.size() >= 2 && path[1] == L':') {
        drive = Upper(path.substr(0, 2));
        rest = path.substr(2);
    } else if (path.compare(0, 2, L"\\\\") == 0) {
        return std::nullopt;  // no network shares here
    }
    std::vector<std::wstring> parts;
    const bool relative = rest.empty() || rest[0] != L'\\';
    if (relative && drive == currentDrive) parts = SplitParts(currentFolder_.substr(2));
    for (const auto& part : SplitParts(rest)) {
        if (part == L".") continue;
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(Upper(part));
    }
    std::wstring key = drive + L"\\";
    for (std::size_t i = 0; i < parts.size(); ++i) key += (i ? L"\\" : L"") + parts[i];
    return key;
}

// A root or shorter key has no parent and gives an empty string. A child of a root keeps the
// root's backslash: "C:\A" gives "C:\", and "C:\A\B" gives "C:\A".
std::wstring FakeHost::ParentKey(const std::wstring& key) {
    if (key.size() <= 3) return std::wstring();
    const auto slash = key.rfind(L'\\');
    return slash == 2 ? key.substr(0, 3) : key.substr(0, slash);
}

const FakeHost::Node* FakeHost::Find(const std::wstring& path) const {
    const auto key = Key(path);
    if (!key) return nullptr;
    const auto it = nodes_.find(*key);
    return it == nodes_.end() ? nullptr : &it->second;
}

FakeHost::Node* FakeHost::Find(const std::wstring& path) {
    return const_cast<Node*>(static_cast<const FakeHost*>(this)->Find(path));
}

// Turns a missing node into a HostError that carries the error number the caller chose.
FakeHost::Node& FakeHost::Require(const std::wstring& path, int error) {
    Node* node = Find(path);
    if (!node) throw HostError(error);
    return *node;
}

// Set-up only: missing parent folders are made on the way.
FakeHost::Node& FakeHost::Create(const std::wstring& path, bool folder) {
    // An existing node is returned untouched. Otherwise the key is uppercased but the name keeps
    // the caller's spelling, files default to the archive attribute, and a missing parent is made
    // through AddFolder, which recurses back here until a drive root is reached.
    const auto key = Key(path);
    if (!key) throw std::logic_error("unsupported path in test set-up");
    auto it = nodes_.find(*key);
    if (it != nodes_.end()) return it->second;
    const std::wstring parent = ParentKey(*key);
    if (parent.empty()) throw std::logic_error("add the drive first");
    if (nodes_.find(parent) == nodes_.end()) AddFolder(parent);
    Node node;
    node.name = LastName(path);
    node.folder = folder;
    node.attrs = folder ? kAttrDirectory : kAttrArchive;
    nodes_[parent].children.push_back(*key);
    return nodes_[*key] = node;
}

// Splits the path at its last backslash into folder and pattern, and a bare "C:pattern" uses that
// drive's resolved folder. A trailing backslash lists all entries or the scripted names, a pattern
// without wildcards names one entry, and a wildcard pattern filters the children. An unknown
// folder, or one that is a file, gives an empty list.
std::vector<std::wstring> FakeHost::Listing(const std::wstring& path, int mask) const {
    std::vector<std::wstring> names;
    std::wstring folderPath;
    std::wstring pattern;
    const auto slash = path.rfind(L'\\');
    if (slash != std::wstring::npos) {
        folderPath = path.substr(0, slash + 1);
        pattern = path.substr(slash + 1);
    } else if (path.size() >= 2 && path[1] == L':') {
        folderPath = path.substr(0, 2);
        pattern = path.substr(2);
    } else {
        pattern = path;
    }
    const auto folderKey = Key(folderPath);
    if (!folderKey) return names;
    const auto it = nodes_.find(*folderKey);
    if (it == nodes_.end() || !it->second.folder) return names;
    const Node& folder = it->second;
    const bool root = folderKey->size() == 3;

    if (pattern.empty()) {
        if (slash == std::wstring::npos || slash + 1 != path.size()) return names;  // "C:"
        const auto scripted = listingNames_.find(*folderKey);
        if (scripted != listingNames_.end()) return scripted->second;
        pattern = L"*";
    } else if (!HasWildcard(pattern)) {
        // The entry the path names once "." and ".." are resolved, as the
        // system does: C:\DATOS\SUB\. names SUB.
        const auto child = nodes_.find(*Key(path));
        // The root node has no name, so a path that resolves to a drive root yields no entry here.
        if (child != nodes_.end() && !child->second.name.empty() &&
            PassesMask(child->second.attrs, mask)) {
            names.push_back(child->second.name);
        }
        return names;
    }
    // "." and ".." count as directories for the mask, and they are never listed in a root.
    if (!root && PassesMask(kAttrDirectory, mask)) {
        for (const wchar_t* dot : {L".", L".."}) {
            if (WildMatch(pattern.c_str(), dot)) names.push_back(dot);
        }
    }
    // Matches come out in creation order, not sorted.
    for (const auto& key : folder.children) {
        const Node& child = nodes_.at(key);
        if (PassesMask(child.attrs, mask) && WildMatch(pattern.c_str(), child.name.c_str())) {
            names.push_back(child.name);
        }
    }
    return names;
}

// --- HostServices ------------------------------------------------------------------

std::wstring FakeHost::ListFirst(const std::wstring& path, int mask) {
    // Replaces any listing already in progress. When nothing matches it returns an empty string,
    // which also ends the listing.
    Enter(L"ListFirst", path);
    listing_ = Listing(path, mask);
    listingNext_ = 0;
    listingActive_ = true;
    return ListNextName();
}

std::wstring FakeHost::ListNext() {
    // Enter runs before the activity check, so the call is logged and scripted failures can fire
    // even with no listing open.
    Enter(L"ListNext");
    if (!listingActive_) throw HostError(kInvalidCall);
    return ListNextName();
}

// After the last name it returns an empty string and ends the listing, so a further ListNext
// throws kInvalidCall.
std::wstring FakeHost::ListNextName() {
    if (listingNext_ < listing_.size()) return listing_[listingNext_++];
    listingActive_ = false;
    return std::wstring();
}

bool FakeHost::Matches(const std::wstring& path, int mask) {
    Enter(L"Matches", path);
    // A drive's root has no "." entry, so a new memory stick lists nothing;
    // it is there all the same.
    const bool root = path.size() == 3 && path[1] == L':' && path[2] == L'\\';
    // The shortcut applies only when the mask admits every bit in kMaskAll and the root node
    // exists; otherwise any non-empty listing counts as a match.
    if (root && (mask & kMaskAll) == kMaskAll && Find(path)) return true;
    return !Listing(path, mask).empty();
}

int FakeHost::GetAttributes(const std::wstring& path) {
    Enter(L"GetAttributes", path);
    return Require(path, err::kFileNotFound).attrs;
}

std::int64_t FakeHost::GetModifiedTime(const std::wstring& path) {
    Enter(L"GetModifiedTime", path);
    const Node& node = Require(path, err::kFileNotFound);
    // A listed time set by SetListedTime takes precedence over the stored time.
    return node.listedTime ? *node.listedTime : node.time;
}

std::int64_t FakeHost::GetStoredTime(const std::wstring& path) {
    Enter(L"GetStoredTime", path);
    return Require(path, err::kFileNotFound).time;
}

std::int64_t FakeHost::GetFileLength(const std::wstring& path) {
    Enter(L"GetFileLength", path);
    return Require(path, err::kFileNotFound).length;
}

// Hashes the content bytes in [offset, offset + size), clamped to the content, followed by the
// three numbers. With content "abc", offset 2 and size 5, only "c" is hashed, together with
// {length, 2, 5}, so a file stretched by SetLength still gets a digest that depends on its length.
Digest FakeHost::DigestOf(const std::string& content, std::int64_t length, std::int64_t offset,
                          std::int64_t size) {
    Digester digest;
    const std::size_t from = static_cast<std::size_t>(std::min<std::int64_t>(offset, content.size()));
    const std::size_t to = static_cast<std::size_t>(std::min<std::int64_t>(offset + size, content.size()));
    digest.Add(content.data() + from, to - from);
    const std::int64_t numbers[3] = {length, offset, size};
    digest.Add(numbers, sizeof(numbers));
    return digest.Result();
}

CopyMade FakeHost::CopyFile(const std::wstring& source, const std::wstring& target) {
    // Only the source is logged, so Fail and CountCalls for CopyFile match on the source path.
    Enter(L"CopyFile", source);
    const Node* from = Find(source);
    if (!from) throw HostError(err::kFileNotFound);
    if (from->folder) throw HostError(err::kPathFileAccess);
    const auto key = Key(target);
    if (!key) throw HostError(err::kPathNotFound);
    const auto parent = nodes_.find(ParentKey(*key));
    if (parent == nodes_.end() || !parent->second.folder) throw HostError(err::kPathNotFound);
    // Everything the copy needs is read from the source before the target is touched, so copying a
    // file onto itself keeps its data.
    const Node copy = *from;
    Node* to = Find(target);
    if (to && to->folder) throw HostError(err::kPathFileAccess);
    CopyMade made;
    made.stamped = copy.time;
    made.length = copy.length;
    const CopyEnds ends(copy.length);
    // The head and tail digests cover the spans CopyEnds gives for this length, and ReadBack
    // produces matching digests for the same spans.
    made.head = DigestOf(copy.content, copy.length, 0, ends.headLength);
    made.tail = DigestOf(copy.content, copy.length, ends.tailOffset, ends.tailLength);
    // A source marked by FailWhenFinished is neither written nor checked for space nor added to
    // copied_. Its failure, carrying the length only for kCopyDiffers, waits for the next
    // FinishCopies.
    const auto late = failWhenFinished_.find(*Key(source));
    if (late != failWhenFinished_.end()) {
        unfinished_.push_back({source, late->second, late->second == err::kCopyDiffers ? copy.length : 0});
        return made;
    }
    const std::wstring drive = key->substr(0, 2);
    const auto capacity = capacities_.find(drive);
    // The new copy is written whole beside the old one before it replaces it.
    if (capacity != capacities_.end() && UsedBytes(drive) + Taken(drive, copy.length) > capacity->second) {
        throw HostError(err::kDiskFull);
    }
    // The watcher hears half the length while writing, and only for copies of at least two bytes;
    // the full length is owed to the read-back report at FinishCopies.
    if (watcher_.written && copy.length >= 2) watcher_.written(copy.length / 2);
    readBackOwed_ += copy.length;
    if (!to) to = &Create(target, false);
    to->content = copy.content;
    to->length = copy.length;
    // As the real host does: the nearest time the volume holds.
    const auto fileSystem = fileSystems_.find(key->substr(0, 2));
    const std::wstring name = fileSystem == fileSystems_.end() ? L"NTFS" : Upper(fileSystem->second);
    // Names are compared uppercased, so "fat32" and "exFAT" both clamp; a drive with no name set
    // counts as NTFS.
    const bool fat = name.compare(0, 3, L"FAT") == 0 || name == L"EXFAT";
    to->time = fat ? NearestFatTime(copy.time) : copy.time;
    const auto step = timeSteps_.find(key->substr(0, 2));
    // With a step of 10, a time of 1005 becomes 1000.
    if (step != timeSteps_.end() && step->second > 0) to->time -= to->time % step->second;
    to->listedTime.reset();
    to->attrs = copy.attrs;
    copied_.push_back(source);
    return made;
}

// Clears both kinds of scripted failure; the call log and counts are kept.
void FakeHost::ClearFailures() {
    failures_.clear();
    failWhenFinished_.clear();
}

void FakeHost::FailWhenFinished(const std::wstring& source, int error) {
    // Keyed by the normalized source, so any spelling of it matches. It stays in force for every
    // later copy of that source until ClearFailures.
    failWhenFinished_[*Key(source)] = error;
}

std::vector<FailedCopy> FakeHost::FinishCopies() {
    // The onFinishCopies hook runs first, then the watcher hears the bytes owed; the count is
    // reset even without a watcher, and the swap hands over the late failures and leaves the list
    // empty.
    Enter(L"FinishCopies");
    if (onFinishCopies) onFinishCopies();
    if (watcher_.checked && readBackOwed_ > 0) watcher_.checked(readBackOwed_);
    readBackOwed_ = 0;
    std::vector<FailedCopy> failed;
    failed.swap(unfinished_);
    return failed;
}

std::int64_t FakeHost::NearestFatTime(std::int64_t time) {
    constexpr std::int64_t kFirst = 119'600'064'000'000'000;  // 1980-01-01 00:00:00
    constexpr std::int64_t kLast = 159'992'927'980'000'000;   // 2107-12-31 23:59:58
    // Times inside the range come back unchanged, with no rounding.
    return time < kFirst ? kFirst : time > kLast ? kLast : time;
}

void FakeHost::MakeFolder(const std::wstring& path) {
    // Anything already at the path gives kPathFileAccess, and a missing parent gives
    // kPathNotFound; unlike set-up, no intermediate folders are made.
    Enter(L"MakeFolder", path);
    const auto key = Key(path);
    if (!key) throw HostError(err::kPathNotFound);
    if (nodes_.count(*key)) throw HostError(err::kPathFileAccess);
    const auto parent = nodes_.find(ParentKey(*key));
    if (parent == nodes_.end() || !parent->second.folder) throw HostError(err::kPathNotFound);
    Create(path, true);
}

std::wstring FakeHost::FileSystemName(const std::wstring& path) {
    // The drive's root must exist. The name is returned as it was set, not uppercased, or NTFS
    // when none was set.
    Enter(L"FileSystemName", path);
    const auto key = Key(path);
    if (!key || !nodes_.count(key->substr(0, 3))) throw HostError(err::kPathNotFound);
    const auto it = fileSystems_.find(key->substr(0, 2));
    return it == fileSystems_.end() ? L"NTFS" : it->second;
}

// Which copies are left over is the real host's to tell; here only the call shows.
void FakeHost::RemoveLeftoverCopies(const std::wstring& folder) {
    // Only logs the call and gives scripted failures a chance to fire.
    Enter(L"RemoveLeftoverCopies", folder);
}

int FakeHost::GetDriveType(const std::wstring& designator) {
    Enter(L"GetDriveType", designator);
    // An empty designator means the current folder's drive; a drive with no type set reports
    // kDriveNoRoot.
    const std::wstring drive = designator.empty() ? currentFolder_.substr(0, 2) : Upper(designator);
    const auto it = driveTypes_.find(drive);
    return it == driveTypes_.end() ? kDriveNoRoot : it->second;
}

void FakeHost::SetCapacity(const std::wstring& designator, std::int64_t bytes) {
    // Like the cluster size below, this is looked up by the two-character drive of a key, so only
    // the "C:" form takes effect.
    capacities_[Upper(designator)] = bytes;
}

void FakeHost::SetClusterBytes(const std::wstring& designator, std::int64_t bytes) {
    clusters_[Upper(designator)] = bytes;
}

// Rounds up to whole clusters: with a cluster of 4096, 5000 bytes take 8192. A zero length takes
// nothing, and a drive with no cluster size uses the exact length.
std::int64_t FakeHost::Taken(const std::wstring& drive, std::int64_t length) const {
    const auto cluster = clusters_.find(drive);
    if (cluster == clusters_.end() || cluster->second <= 0 || length <= 0) return length;
    return (length + cluster->second - 1) / cluster->second * cluster->second;
}

std::int64_t FakeHost::UsedBytes(const std::wstring& drive) const {
    std::int64_t used = 0;
    for (const auto& [key, node] : nodes_) {
        // Folders take no space; only files whose key starts with the drive are summed.
        if (!node.folder && key.compare(0, 2, drive) == 0) used += Taken(drive, node.length);
    }
    return used;
}

std::int64_t FakeHost::ClusterBytes(const std::wstring& folder) {
    Enter(L"ClusterBytes", folder);
    const auto key = Key(folder);
    if (!key || !Find(folder)) throw HostError(err::kPathNotFound);
    const auto cluster = clusters_.find(key->substr(0, 2));
    // A drive with no cluster size set reports 4096.
    return cluster == clusters_.end() ? 4096 : cluster->second;
}

std::int64_t FakeHost::FreeBytes(const std::wstring& folder) {
    Enter(L"FreeBytes", folder);
    const auto key = Key(folder);
    if (!key || !Find(folder)) throw HostError(err::kPathNotFound);
    const std::wstring drive = key->substr(0, 2);
    const auto capacity = capacities_.find(drive);
    // A drive with no capacity set has 2^40 bytes. The result goes below zero when set-up places
    // more than the capacity on the drive.
    const std::int64_t total = capacity == capacities_.end() ? std::int64_t{1} << 40 : capacity->second;
    return total - UsedBytes(drive);
}

// Walks from the key up to the root, prepending each node's stored name, so the path comes back
// spelled as created and with a trailing backslash. For names "Datos" and "sub", "c:\datos\sub"
// gives "C:\Datos\sub\"; a root gives "C:\".
std::wstring FakeHost::StoredSpelling(const std::wstring& folder) {
    Enter(L"StoredSpelling", folder);
    const auto key = Key(folder);
    if (!key || !Find(folder)) throw HostError(err::kPathNotFound);
    std::wstring spelled;
    for (std::wstring at = *key; at.size() > 3; at = ParentKey(at)) {
        spelled = nodes_.at(at).name + L"\\" + spelled;
    }
    return key->substr(0, 3) + spelled;
}

Digest FakeHost::ReadBack(const std::wstring& path, std::int64_t offset, std::int64_t length) {
    Enter(L"ReadBack", path);
    const Node* node = Find(path);
    if (!node || node->folder) throw HostError(err::kFileNotFound);
    // The range is checked against the reported length, not the content, so a file stretched by
    // SetLength can be read past its real bytes.
    if (offset + length > node->length) throw HostError(err::kPastEndOfFile);
    return DigestOf(node->content, node->length, offset, length);
}

void FakeHost::SetModifiedTime(const std::wstring& path, std::int64_t time) {
    Enter(L"SetModifiedTime", path);
    Node* node = Find(path);
    // Folders are rejected; the listed time is dropped so GetModifiedTime reports the new time.
    if (!node || node->folder) throw HostError(err::kFileNotFound);
    node->time = time;
    node->listedTime.reset();
}

void FakeHost::WatchCopies(CopyProgress progress) {
    // Replaces any earlier watcher; its callbacks fire only from CopyFile and FinishCopies.
    watcher_ = std::move(progress);
}

std::wstring FakeHost::AppFolder() {
    Enter(L"AppFolder");
    return appFolder_;
}

std::wstring FakeHost::CommandLine() {
    Enter(L"CommandLine");
    return commandLine_;
}

int FakeHost::ShowMessage(const std::wstring& text, int buttons,
                          const std::optional<std::wstring>& title) {
    // Logged directly rather than through Enter, so Fail cannot make a message box throw.
    calls.push_back({L"ShowMessage", text});
    const ShownMessage shown{text, buttons, title};
    messages.push_back(shown);
    if (onMessage) onMessage(shown);
    // The low four bits pick the button set. OK-only boxes answer OK without using a queued
    // answer; any other set takes the next answer, and an empty queue records a test failure and
    // answers Abort or No.
    const int set = buttons & 15;
    if (set == kButtonsOk) return kAnswerOk;
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected message box: " << ::testing::PrintToString(text);
        return set == kButtonsAbortRetryIgnore ? kAnswerAbort : kAnswerNo;
    }
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

std::wstring FakeHost::ErrorText(int number) { return StandardErrorText(number); }

void FakeHost::YieldEvents() {
    // Bypasses Enter; the onYield hook lets a test change state while the code under test is
    // running.
    calls.push_back({L"YieldEvents", std::wstring()});
    ++yieldCount;
    if (onYield) onYield();
}

void FakeHost::EndProcess(int code) {
    // The throw stops the code under test at this point; the exit code and count remain for the
    // test to check.
    calls.push_back({L"EndProcess", std::to_wstring(code)});
    ++endCount;
    exitCode = code;
    throw ProcessEnded{};
}

int FakeHost::OpenForOutput(const std::wstring& path) {
    // An existing file is emptied and a missing one created, but a folder or a missing parent is
    // refused. The handle is the lowest unused number from 1, and it remembers the key for writes.
    Enter(L"OpenForOutput", path);
    const auto key = Key(path);
    if (!key) throw HostError(err::kPathNotFound);
    const auto parent = nodes_.find(ParentKey(*key));
    if (parent == nodes_.end() || !parent->second.folder) throw HostError(err::kPathNotFound);
    Node* node = Find(path);
    if (node && node->folder) throw HostError(err::kPathFileAccess);
    if (!node) node = &Create(path, false);
    node->content.clear();
    node->length = 0;
    int number = 1;
    while (files_.count(number)) ++number;
    files_[number] = TextFile{*key, true, 0};
    return number;
}

int FakeHost::OpenForInput(const std::wstring& path) {
    // Starts reading at position 0 and takes a number the same way as OpenForOutput.
    Enter(L"OpenForInput", path);
    const Node* node = Find(path);
    if (!node || node->folder) throw HostError(err::kFileNotFound);
    int number = 1;
    while (files_.count(number)) ++number;
    files_[number] = TextFile{*Key(path), false, 0};
    return number;
}

void FakeHost::WriteLine(int file, const std::wstring& text) {
    // The line text is logged in the path slot, so Fail and CountCalls for WriteLine match on the
    // text. Each line gains CRLF, and the length follows the content.
    Enter(L"WriteLine", text);
    const auto it = files_.find(file);
    if (it == files_.end()) throw HostError(err::kBadFileName);
    if (!it->second.output) throw HostError(kBadFileMode);
    Node& node = nodes_.at(it->second.key);
    node.content += ToSingleByte(text) + "\r\n";
    node.length = static_cast<std::int64_t>(node.content.size());
}

std::wstring FakeHost::ReadLine(int file) {
    // Reads up to CR or LF, then skips one CR and one LF, so CRLF, a lone CR or a lone LF each end
    // a line. "a\r\nb" gives "a", then "b", and the next call throws kPastEndOfFile.
    Enter(L"ReadLine");
    const auto it = files_.find(file);
    if (it == files_.end()) throw HostError(err::kBadFileName);
    if (it->second.output) throw HostError(kBadFileMode);
    const std::string& content = nodes_.at(it->second.key).content;
    std::size_t& pos = it->second.position;
    if (pos >= content.size()) throw HostError(err::kPastEndOfFile);
    std::wstring line;
    while (pos < content.size() && content[pos] != '\r' && content[pos] != '\n') {
        line += static_cast<wchar_t>(static_cast<unsigned char>(content[pos++]));
    }
    if (pos < content.size() && content[pos] == '\r') ++pos;
    if (pos < content.size() && content[pos] == '\n') ++pos;
    return line;
}

void FakeHost::CloseFile(int file) {
    Enter(L"CloseFile");
    // Closing an unknown or already closed number throws kBadFileName.
    if (!files_.erase(file)) throw HostError(err::kBadFileName);
}

std::wstring FakeHost::ToUpper(const std::wstring& text) { return Upper(text); }

// Zero gives an empty string. Digits are grouped in threes from the right with groupSeparator:
// with ".", 1234567 gives "1.234.567" and -1234 gives "-1.234".
std::wstring FakeHost::FormatNumber(std::int64_t value) {
    if (value == 0) return std::wstring();
    const bool negative = value < 0;
    std::wstring digits = std::to_wstring(negative ? -value : value);
    std::wstring out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += groupSeparator;
        out += digits[i];
    }
    return negative ? L"-" + out : out;
}

// --- Progress view and run window --------------------------------------------------

FakeProgressView::FakeProgressView() {
    // Starting texts the labels show before any SetText.
    texts[ProgressLabel::spanFuente] = L"...";
    texts[ProgressLabel::SpanDestino] = L"....";
    texts[ProgressLabel::lblnfiles] = L"0";
    texts[ProgressLabel::lblnbytes] = L"0";
}

void FakeProgressView::SetText(ProgressLabel label, const std::wstring& text) {
    texts[label] = text;
    // Every set is also kept in order, so tests can check intermediate texts that were later
    // overwritten.
    history.emplace_back(label, text);
}

std::wstring FakeProgressView::Text(ProgressLabel label) { return texts[label]; }

void FakeProgressView::RepaintDestino() {
    // Records the destination text as it stands at each repaint.
    repainted.push_back(texts[ProgressLabel::SpanDestino]);
}

void FakeRunWindow::SetHeightTwips(int twips) {
    height = twips;
    // Keeps the latest height and every height set, in order.
    heights.push_back(twips);
}

void FakeRunWindow::PlayClip(const std::wstring& path) {
    // The path is recorded before the throw, so a missing clip still shows as played.
    clipsPlayed.push_back(path);
    if (clipMissing) throw HostError(err::kFileNotFound);
}

void FakeRunWindow::GuardaDatos(const std::wstring& destination) {
    // Counts the call, then runs the real GuardaDatos against host_.
    ++guardaDatosCount;
    ::merovel::GuardaDatos(host_, destination);
}

}  // namespace merovel::test
