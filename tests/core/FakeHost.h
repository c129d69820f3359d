#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backup/ProgressView.h"
#include "backup/RunTotals.h"
#include "backup/RunControl.h"
#include "host/HostServices.h"

namespace merovel::test {

// Thrown by FakeHost::EndProcess: the test sees where the process would end.
struct ProcessEnded {};

struct ShownMessage {
    std::wstring text;
    int buttons = 0;
    std::optional<std::wstring> title;
};

// A host with an in-memory file system, scripted message-box answers and
// injectable failures. Paths are case-insensitive; names keep their case.
class FakeHost : public HostServices {
public:
    FakeHost();

    // --- File system set-up -------------------------------------------------
    void AddDrive(const std::wstring& designator, int type = kDriveFixed);
    void SetDriveType(const std::wstring& designator, int type);
    // "NTFS" unless set.
    void SetFileSystem(const std::wstring& designator, const std::wstring& name);
    void SetCurrentFolder(const std::wstring& folder);  // also sets the current drive
    void AddFolder(const std::wstring& path, int attrs = kAttrDirectory);
    void AddFile(const std::wstring& path, const std::string& content = std::string(),
                 std::int64_t time = 1000, int attrs = kAttrArchive);
    void SetLength(const std::wstring& path, std::int64_t length);
    // The time listings and GetModifiedTime give for path, where it is not
    // the file's own: NTFS lists a file held open for writing with its old
    // time, and a link with the link's own time.
    void SetListedTime(const std::wstring& path, std::int64_t time);
    // Copies to the drive keep times only in steps of this (truncated), as a
    // NAS that says NTFS may; 0: exact.
    void SetTimeStep(const std::wstring& designator, std::int64_t step);
    // The drive holds this many bytes of files at most: FreeBytes tells the
    // rest, and a copy that would go past it fails with a full disk, its
    // old copy still there beside it. Without it, a drive has a terabyte.
    void SetCapacity(const std::wstring& designator, std::int64_t bytes);
    // Files on the drive take whole clusters of this many bytes, as they do
    // on any volume: used and free room count them. 0: lengths; none set:
    // ClusterBytes tells 4096 and room counts lengths, as before.
    void SetClusterBytes(const std::wstring& designator, std::int64_t bytes);
    // Takes a folder away with all it holds, as a pulled stick does.
    void RemoveTree(const std::wstring& path);
    void SetAppFolder(const std::wstring& folder) { appFolder_ = folder; }
    void SetCommandLine(const std::wstring& line) { commandLine_ = line; }
    // A listing of folder (a path ending in a backslash) gives exactly these
    // names, as a file system that hands out odd names would.
    void SetListingNames(const std::wstring& folder, const std::vector<std::wstring>& names);

    // --- File system inspection ---------------------------------------------
    bool Exists(const std::wstring& path) const;
    std::string Content(const std::wstring& path) const;
    std::int64_t Time(const std::wstring& path) const;
    int Attributes(const std::wstring& path) const;
    std::int64_t Length(const std::wstring& path) const;
    // Names of a folder's entries in listing order (no dot entries).
    std::vector<std::wstring> Entries(const std::wstring& folder) const;

    // --- Failure injection --------------------------------------------------
    // Makes operation `op` (its HostServices name) throw HostError(error).
    // path: only calls naming this path (empty: any call); onCall: start at the
    // k-th matching call (0: the first); times: how many failures (-1: always).
    void Fail(const std::wstring& op, int error, const std::wstring& path = std::wstring(),
              int onCall = 0, int times = -1);

    // Every operation called, with its first path argument (or text).
    struct Call {
        std::wstring op;
        std::wstring path;
    };
    std::vector<Call> calls;
    // The copy of source fails when FinishCopies finishes it, after CopyFile
    // returned: the target stays as it was.
    void FailWhenFinished(const std::wstring& source, int error);
    // Every failure set up so far, gone.
    void ClearFailures();
    // Runs as FinishCopies starts: what happens while copies are flushed.
    std::function<void()> onFinishCopies;
    int CountCalls(const std::wstring& op, const std::wstring& path = std::wstring()) const;
    std::vector<std::wstring> CopiedSources() const;  // successful copies, in order

    // --- Message boxes --------------------------------------------------------
    // Answers for boxes with a choice; an OK box needs none. A choice box
    // with no answer left fails the test and gets Abort or No.
    std::deque<int> answers;
    std::vector<ShownMessage> messages;
    std::function<void(const ShownMessage&)> onMessage;

    // --- Events and process end -----------------------------------------------
    int yieldCount = 0;
    std::function<void()> onYield;
    int endCount = 0;
    int exitCode = -1;  // what EndProcess was given

    // --- HostServices ---------------------------------------------------------
    std::wstring ListFirst(const std::wstring& path, int mask) override;
    std::wstring ListNext() override;
    bool Matches(const std::wstring& path, int mask) override;
    int GetAttributes(const std::wstring& path) override;
    std::int64_t GetModifiedTime(const std::wstring& path) override;
    std::int64_t GetFileLength(const std::wstring& path) override;
    std::int64_t GetStoredTime(const std::wstring& path) override;
    // A copy's digests are of its content, its length and the range asked;
    // a late failure (FailWhenFinished) stands for one that read back wrong.
    CopyMade CopyFile(const std::wstring& source, const std::wstring& target) override;
    std::vector<FailedCopy> FinishCopies() override;
    // What the device holds now: a test changes it to stand for a device
    // that does not keep what it was given.
    Digest ReadBack(const std::wstring& path, std::int64_t offset, std::int64_t length) override;
    void SetModifiedTime(const std::wstring& path, std::int64_t time) override;
    void MakeFolder(const std::wstring& path) override;
    std::wstring FileSystemName(const std::wstring& path) override;
    // In UTC: the scripted host has no time zone.
    std::int64_t NearestFatTime(std::int64_t time) override;
    void RemoveLeftoverCopies(const std::wstring& folder) override;
    int GetDriveType(const std::wstring& designator) override;
    std::int64_t FreeBytes(const std::wstring& folder) override;
    std::int64_t ClusterBytes(const std::wstring& folder) override;
    // The folder's names as they were added.
    std::wstring StoredSpelling(const std::wstring& folder) override;
    // The watcher hears of half of each file of two bytes or more as it is
    // written, and of the whole file read back once the copies are finished.
    void WatchCopies(CopyProgress progress) override;
    // The digest the fake gives of a range of a file of content and length.
    static Digest DigestOf(const std::string& content, std::int64_t length, std::int64_t offset,
                           std::int64_t size);
    std::wstring AppFolder() override;
    std::wstring CommandLine() override;
    int ShowMessage(const std::wstring& text, int buttons,
                    const std::optional<std::wstring>& title = std::nullopt) override;
    std::wstring ErrorText(int number) override;
    void YieldEvents() override;
    [[noreturn]] void EndProcess(int exitCode) override;
    int OpenForOutput(const std::wstring& path) override;
    int OpenForInput(const std::wstring& path) override;
    void WriteLine(int file, const std::wstring& text) override;
    std::wstring ReadLine(int file) override;
    void CloseFile(int file) override;
    std::wstring ToUpper(const std::wstring& text) override;
    std::wstring FormatNumber(std::int64_t value) override;
    // Spain's by default: "1.234,5".
    std::wstring DecimalSeparator() override { return decimalSeparator; }
    std::wstring decimalSeparator = L",";
    std::wstring groupSeparator = L".";

private:
    struct Node {
        std::wstring name;  // as created; empty for a drive root
        bool folder = false;
        int attrs = 0;
        std::int64_t time = 0;
        std::optional<std::int64_t> listedTime;
        std::int64_t length = 0;
        std::string content;
        std::vector<std::wstring> children;  // keys, in insertion order
    };
    struct Failure {
        std::wstring op;
        std::wstring path;
        int error = 0;
        int onCall = 0;
        int times = -1;
        int seen = 0;
    };
    struct TextFile {
        std::wstring key;
        bool output = false;
        std::size_t position = 0;
    };

    void Enter(const std::wstring& op, const std::wstring& path = std::wstring());
    std::optional<std::wstring> Key(const std::wstring& path) const;  // resolved, upper case
    static std::wstring ParentKey(const std::wstring& key);
    const Node* Find(const std::wstring& path) const;
    Node* Find(const std::wstring& path);
    Node& Require(const std::wstring& path, int error);
    Node& Create(const std::wstring& path, bool folder);
    std::vector<std::wstring> Listing(const std::wstring& path, int mask) const;
    std::wstring ListNextName();

    std::map<std::wstring, Node> nodes_;
    std::map<std::wstring, int> driveTypes_;
    std::map<std::wstring, std::wstring> fileSystems_;
    std::map<std::wstring, std::int64_t> timeSteps_;  // by drive
    std::map<std::wstring, std::int64_t> capacities_;  // by drive
    std::map<std::wstring, std::int64_t> clusters_;    // by drive
    CopyProgress watcher_;
    std::int64_t readBackOwed_ = 0;  // bytes of copies to tell read back at the next finish
    std::int64_t UsedBytes(const std::wstring& drive) const;
    std::int64_t Taken(const std::wstring& drive, std::int64_t length) const;
    std::map<std::wstring, std::vector<std::wstring>> listingNames_;  // by folder key
    std::wstring currentFolder_ = L"C:\\";
    std::wstring appFolder_ = L"C:\\APP";
    std::wstring commandLine_;
    std::vector<Failure> failures_;
    std::vector<std::wstring> listing_;
    std::size_t listingNext_ = 0;
    bool listingActive_ = false;
    std::map<int, TextFile> files_;
    std::vector<std::wstring> copied_;
    std::map<std::wstring, int> failWhenFinished_;  // by source key
    std::vector<FailedCopy> unfinished_;
};

// The four progress texts, with a history of every change and repaint.
class FakeProgressView : public ProgressView {
public:
    FakeProgressView();
    void SetText(ProgressLabel label, const std::wstring& text) override;
    std::wstring Text(ProgressLabel label) override;
    void RepaintDestino() override;
    void SetProgress(const ByteProgress& progress) override { bar.push_back(progress); }

    std::map<ProgressLabel, std::wstring> texts;
    std::vector<ByteProgress> bar;  // every byte progress given, in order
    std::vector<std::pair<ProgressLabel, std::wstring>> history;
    std::vector<std::wstring> repainted;  // SpanDestino at each repaint
};

// The window as the run control sees it.
class FakeRunWindow : public RunWindow {
public:
    explicit FakeRunWindow(HostServices& host) : host_(host) {}

    std::wstring FieldText(int index) override { return fields[index]; }
    void SetCaption(const std::wstring& text) override { caption = text; }
    int HeightTwips() override { return height; }
    void SetHeightTwips(int twips) override;
    int AnimationHeightTwips() override { return animationHeight; }
    void DisableStart() override { startDisabled = true; }
    FileNameHolder& CommonDialog1() override { return dialog; }
    void PlayClip(const std::wstring& path) override;
    ProgressView& Progress() override { return progress; }
    RunTotals& Totals() override { return totals; }
    Lista& Parametros() override { return parametros; }
    void LockLocations() override { locationsLocked = true; }
    void GuardaDatos(const std::wstring& destination) override;

    std::wstring fields[2];
    std::wstring caption = L"Merovel";
    int height = 4000;
    int animationHeight = 1200;
    std::vector<int> heights;  // every height set, in order
    bool startDisabled = false;
    FileNameHolder dialog;
    bool clipMissing = false;
    std::vector<std::wstring> clipsPlayed;
    FakeProgressView progress;
    RunTotals totals;
    Lista parametros;
    bool locationsLocked = false;
    int guardaDatosCount = 0;

private:
    HostServices& host_;
};

}  // namespace merovel::test
