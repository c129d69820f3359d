#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "backup/Texts.h"
#include "e2e/Driver.h"
#include "support/Files.h"

// Whole runs of merovel.exe with the destination on faultfs (mounted by
// faultdisk.sh): the power cut at every call of a run, a stick pulled in the
// middle of runs, single calls failing. After each, a copy that carries its
// source's time holds its source's bytes, every old copy is itself or a whole
// new copy, and the next run makes the backup whole.
namespace merovel::e2e {
namespace {

using namespace merovel::test;

constexpr std::int64_t kYesterday = 133'000'000'001'234'567;
constexpr std::int64_t kToday = kYesterday + 864'000'000'000;
constexpr std::int64_t kUnixEpoch = 116'444'736'000'000'000;  // 1970 in FILETIME units
constexpr DWORD kRunTimeoutMs = 120000;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // our names and paths are ASCII
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Wine shows the machine's root as Z:.
std::wstring WinPath(const std::string& unixPath) {
    std::wstring path = L"Z:" + Wide(unixPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

struct Content {
    std::uint64_t length = 0;
    std::uint64_t digest = 0;
    bool operator==(const Content& o) const { return length == o.length && digest == o.digest; }
};

// The replay tool's digest: FNV-1a over 64-bit words, the last padded with zeros.
Content ContentOf(const std::string& bytes) {
    Content c{bytes.size(), 14695981039346656037ull};
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
        c.digest = (c.digest ^ word) * 1099511628211ull;
    }
    return c;
}

struct FileState {
    Content content;
    std::int64_t time = 0;
    bool operator==(const FileState& o) const { return content == o.content && time == o.time; }
};
using FolderState = std::map<std::string, FileState>;

void PutFile(const std::wstring& path, const std::string& bytes, std::int64_t time) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    Check(file != INVALID_HANDLE_VALUE, "CreateFileW");
    bool ok = true;
    for (std::size_t at = 0; ok && at < bytes.size(); at += 1 << 20) {
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(1 << 20, bytes.size() - at));
        ok = WriteFile(file, bytes.data() + at, n, &written, nullptr) && written == n;
    }
    const FILETIME t = {static_cast<DWORD>(time), static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32)};
    ok = ok && SetFileTime(file, nullptr, nullptr, &t);
    CloseHandle(file);
    Check(ok, "writing a file");
}

FolderState StateOf(const std::wstring& folder) {
    FolderState state;
    for (const std::wstring& name : Listed(folder + L"\\*")) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        const std::wstring path = folder + L"\\" + name;
        if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        state[Narrow(name)] = {ContentOf(ReadAll(path)),
                               static_cast<std::int64_t>(
                                   (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime)};
    }
    return state;
}

void EmptyFolder(const std::wstring& folder) {
    for (const std::wstring& name : Listed(folder + L"\\*")) {
        SetFileAttributesW((folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW((folder + L"\\" + name).c_str());
    }
}

bool IsTemporary(const std::string& name) { return name.rfind("~mrv", 0) == 0; }

// A backup folder as a cut or a pull may leave it: a copy with its source's
// time holds its source's bytes, each old copy is there as it was or whole
// and new. Temporary copies may stay (the next run removes them). Empty when
// all holds, else what does not.
std::string Damage(const FolderState& source, const FolderState& old, const FolderState& found) {
    std::string damage;
    for (const auto& [name, state] : found) {
        if (IsTemporary(name)) continue;
        const auto from = source.find(name);
        if (from == source.end()) {
            damage += name + " is no file of the source; ";
        } else if (state.time == from->second.time && !(state.content == from->second.content)) {
            damage += name + " carries its source's time with other bytes; ";
        } else if (old.count(name) && !(state == old.at(name)) && !(state == from->second)) {
            damage += name + " is neither its old copy nor a whole new one; ";
        }
    }
    for (const auto& entry : old) {
        if (!found.count(entry.first)) damage += entry.first + " (an old copy) is gone; ";
    }
    return damage;
}

struct Ran {
    std::optional<DWORD> exitCode;
    std::vector<std::wstring> texts;  // every box, in order
};

// The replay tool, a program of this machine: Wine runs it as it is, with
// the arguments as given, but cannot wait for it or learn how it ended, so
// it says so in a file (--done). Its exit code, or -1.
int RunReplay(const std::string& replay, const std::string& done, const std::vector<std::string>& args) {
    std::wstring line = Wide(replay) + L" --done " + Wide(done);
    for (const std::string& arg : args) line += L" " + Wide(arg);
    DeleteFileW(WinPath(done).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return -1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    int code = -1;
    WaitUntil([&] {
        const std::string text = ReadAll(WinPath(done));
        if (text == "<missing>" || text.empty()) return false;
        code = std::atoi(text.c_str());
        return true;
    }, 120000);
    return code;
}

class FaultDisk : public ::testing::Test {
protected:
    void SetUp() override {
        mount_ = Env("MEROVEL_FAULTFS_MOUNT");
        backing_ = Env("MEROVEL_FAULTFS_BACKING");
        work_ = Env("MEROVEL_FAULTFS_WORK");
        replay_ = Env("MEROVEL_FAULTFS_REPLAY");
        if (mount_.empty() || backing_.empty() || work_.empty() || replay_.empty()) {
            GTEST_SKIP() << "not on faultfs: run through faultdisk.sh";
        }
        emulated_ = std::atof(Env("MEROVEL_TEST_TIME_SCALE").c_str()) > 1;
        ASSERT_TRUE(Ctl("clear"));
    }

    // A command through faultfs' control file.
    bool Ctl(const std::string& command) {
        HANDLE file = CreateFileW(WinPath(mount_ + "/.faultfs").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        const bool ok = WriteFile(file, command.data(), static_cast<DWORD>(command.size()), &written, nullptr) &&
                        written == command.size();
        CloseHandle(file);
        return ok;
    }

    // A value of the control file's status: state, calls, stalled, unsynced.
    std::string Status(const std::string& key) {
        std::istringstream in(ReadAll(WinPath(mount_ + "/.faultfs")));
        for (std::string k, v; in >> k >> v;) {
            if (k == key) return v;
        }
        return "?";
    }

    std::uint64_t Changes() { return std::strtoull(Status("changes").c_str(), nullptr, 10); }

    // Starts a run of the folder into the destination, presses Iniciar and
    // answers every box: Ignore to an error, Yes to a question, OK else.
    Ran Backup(const std::wstring& source, const std::wstring& destination) {
        Ran ran;
        Program program(L"/s" + source + L"\\," + destination, workspace_.Exe());
        // The first window of a fresh Wine server also starts its desktop.
        const HWND window = program.WaitForMainWindow(30000);
        if (!window) {
            ADD_FAILURE() << "no window";
            return ran;
        }
        Click(GetDlgItem(window, IDC_CMDINICIAR));
        const RunOutcome outcome = program.RunToExit(
            [&](const MessageBoxInfo& box) {
                ran.texts.push_back(box.text);
                if (GetDlgItem(box.hwnd, IDIGNORE)) return IDIGNORE;
                return GetDlgItem(box.hwnd, IDYES) ? IDYES : IDOK;
            },
            kRunTimeoutMs);
        ran.exitCode = outcome.exitCode;
        return ran;
    }

    // A run with nothing in its way: exit code 0, no box, the destination
    // exactly the source, no temporary copy.
    void ExpectCompleteBackup(const std::wstring& source, const std::wstring& destination) {
        const Ran ran = Backup(source, destination);
        EXPECT_EQ(ran.exitCode, std::optional<DWORD>(0));
        EXPECT_TRUE(ran.texts.empty()) << Narrow(ran.texts.empty() ? L"" : ran.texts[0]);
        EXPECT_EQ(StateOf(destination), StateOf(source)) << "the backup is not exact";
    }

    std::wstring Src(const std::wstring& name) {
        const std::wstring folder = workspace_.Folder(name);
        CreateDirectoryW(folder.c_str(), nullptr);
        return folder;
    }

    // A folder on faultfs, made through it; its Windows path.
    std::wstring OnDisk(const std::string& rel) {
        std::string at;
        for (std::size_t from = 0; from <= rel.size();) {
            const std::size_t slash = std::min(rel.find('/', from), rel.size());
            at += "/" + rel.substr(from, slash - from);
            CreateDirectoryW(WinPath(mount_ + at).c_str(), nullptr);
            from = slash + 1;
        }
        return WinPath(mount_ + "/" + rel);
    }
    std::wstring Backing(const std::string& rel) { return WinPath(backing_ + "/" + rel); }

    Workspace workspace_;
    std::string mount_, backing_, work_, replay_;
    bool emulated_ = false;
};

// Bytes that differ from file to file and from MiB to MiB, so that a copy
// holding another file's or another place's bytes shows.
std::string Bytes(int seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(seed + 1);
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[i], &x, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

std::wstring SmallName(int i) { return L"f" + std::to_wstring(10 + i) + L".txt"; }

// The run of the power-cut and pulled-stick tests: small files, the first
// `old` of them replacing old copies, and one large file.
void MakeRun(const std::wstring& source, const std::wstring& destination, int small, int old,
             std::size_t large) {
    for (int i = 0; i < small; ++i) {
        PutFile(source + L"\\" + SmallName(i), Bytes(i, 1000 + 997 * static_cast<std::size_t>(i)), kToday + i);
        if (i < old) {
            PutFile(destination + L"\\" + SmallName(i), "old copy of " + std::to_string(i), kYesterday + i);
        }
    }
    PutFile(source + L"\\large.bin", Bytes(1000, large), kToday);
}

// The power cut at every call of one run: the run recorded once with its
// data, then every crash state built from it (the ALICE/CrashMonkey way)
// and checked; from some of them a run with the power back.
TEST_F(FaultDisk, PowerCutAtEveryCallLeavesWholeCopies) {
    const std::wstring source = Src(L"src");
    const std::wstring destination = OnDisk("pc/dst");
    const std::string start = work_ + "/start";
    CreateDirectoryW(WinPath(start).c_str(), nullptr);
    CreateDirectoryW(WinPath(start + "/pc").c_str(), nullptr);
    CreateDirectoryW(WinPath(start + "/pc/dst").c_str(), nullptr);
    MakeRun(source, Backing("pc/dst"), 40, 10, std::size_t{100} << 20);
    MakeRun(Src(L"scratch"), WinPath(start + "/pc/dst"), 10, 10, 0);  // the old copies alone
    const FolderState sourceState = StateOf(source);
    const FolderState oldState = StateOf(destination);
    ASSERT_EQ(oldState.size(), 10u);
    ASSERT_EQ(StateOf(WinPath(start + "/pc/dst")), oldState);

    const std::string record = work_ + "/record";
    ASSERT_TRUE(Ctl("record " + record));
    const Ran ran = Backup(source, destination);
    ASSERT_TRUE(Ctl("record off"));
    ASSERT_EQ(ran.exitCode, std::optional<DWORD>(0));
    ASSERT_EQ(StateOf(destination), sourceState);

    const std::string manifest = work_ + "/manifest";
    ASSERT_EQ(RunReplay(replay_, work_ + "/done", {"manifest", record, start, "pc/dst", manifest}), 0);
    std::vector<std::pair<std::string, FolderState>> states;  // the call it follows, the folder
    std::istringstream lines(ReadAll(WinPath(manifest)));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("state ", 0) == 0) {
            states.emplace_back(line, FolderState());
            continue;
        }
        ASSERT_FALSE(states.empty());
        std::istringstream fields(line);
        std::string name, length, digest, mtime;
        std::getline(fields, name, '\t');
        std::getline(fields, length, '\t');
        std::getline(fields, digest, '\t');
        std::getline(fields, mtime, '\t');
        const std::int64_t ns = std::strtoll(mtime.c_str(), nullptr, 10);
        states.back().second[name] = {{std::strtoull(length.c_str(), nullptr, 10),
                                       std::strtoull(digest.c_str(), nullptr, 16)},
                                      ns == 0 ? -1 : ns / 100 + kUnixEpoch};
    }
    ASSERT_GE(states.size(), emulated_ ? 30u : 300u) << "too few calls recorded";
    ASSERT_EQ(states.front().second, oldState);
    EXPECT_EQ(states.back().second, sourceState) << "the end of the run is not on the disk";

    int damaged = 0;
    std::set<std::string> distinct;
    std::vector<std::size_t> withTemporary;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::string damage = Damage(sourceState, oldState, states[i].second);
        if (!damage.empty() && ++damaged <= 10) ADD_FAILURE() << states[i].first << ": " << damage;
        std::string key;
        bool temporary = false;
        for (const auto& [name, state] : states[i].second) {
            key += name + ":" + std::to_string(state.content.digest) + ":" + std::to_string(state.time) + " ";
            temporary = temporary || IsTemporary(name);
        }
        distinct.insert(key);
        if (temporary) withTemporary.push_back(i);
    }
    std::printf("crash states checked: %zu (%zu distinct), %d damaged\n", states.size(), distinct.size(),
                damaged);

    // The power back: a run from the state a cut left makes the backup exact.
    std::vector<std::size_t> picks;
    const std::size_t count = emulated_ ? 3 : 8;
    for (std::size_t k = 1; k <= count; ++k) picks.push_back(states.size() * k / (count + 1));
    if (!withTemporary.empty()) picks.push_back(withTemporary[withTemporary.size() / 2]);
    for (std::size_t i : picks) {
        SCOPED_TRACE(states[i].first);
        EmptyFolder(Backing("pc/dst"));
        ASSERT_EQ(RunReplay(replay_, work_ + "/done", {"build", record, start, "pc/dst", std::to_string(i),
                             backing_ + "/pc/dst"}),
                  0);
        // A time the run never set is whatever the rebuilt file got.
        FolderState built = StateOf(destination);
        for (auto& [name, state] : built) {
            if (states[i].second.count(name) && states[i].second.at(name).time == -1) state.time = -1;
        }
        ASSERT_EQ(built, states[i].second);
        ExpectCompleteBackup(source, destination);
    }
    std::printf("runs with the power back: %zu\n", picks.size());
}

// The stick pulled at points spread over a run with old copies: the run ends
// by itself saying the backup is incomplete, nothing is damaged, and once
// the stick is back the next run completes the backup.
TEST_F(FaultDisk, StickPulledLeavesOldCopiesAndEndsTheRun) {
    const std::wstring source = Src(L"src");
    const std::wstring destination = OnDisk("sp/dst");
    const auto reset = [&] {
        EmptyFolder(Backing("sp/dst"));
        MakeRun(source, Backing("sp/dst"), 16, 8, std::size_t{12} << 20);
    };
    reset();
    const FolderState sourceState = StateOf(source);
    const FolderState oldState = StateOf(destination);
    // Counted in calls that change the disk: the window looks at the folders
    // as it likes, so all calls differ from run to run, more so on a busy machine.
    const std::uint64_t before = Changes();
    ExpectCompleteBackup(source, destination);
    const std::uint64_t length = Changes() - before;
    ASSERT_GT(length, 40u);

    // Under emulation each run costs seconds of CPU: half the points, spread
    // over the same run, as the power cut's runs with the power back.
    const int points = emulated_ ? 10 : 20;
    for (int p = 0; p < points; ++p) {
        const std::uint64_t at = 1 + length * static_cast<std::uint64_t>(2 * p + 1) / (2 * points);
        SCOPED_TRACE("pulled at change " + std::to_string(at) + " of " + std::to_string(length));
        reset();
        ASSERT_TRUE(Ctl("pull-at-change " + std::to_string(Changes() + at)));
        const Ran ran = Backup(source, destination);
        EXPECT_EQ(Status("state"), "pulled");
        ASSERT_TRUE(Ctl("back"));
        ASSERT_TRUE(ran.exitCode.has_value()) << "the run did not end";
        std::printf("pulled at change %llu of %llu: exit code %lu, %zu boxes\n",
                    static_cast<unsigned long long>(at), static_cast<unsigned long long>(length),
                    static_cast<unsigned long>(*ran.exitCode), ran.texts.size());
        EXPECT_TRUE(*ran.exitCode == 1 || *ran.exitCode == 2) << "exit code " << *ran.exitCode;
        if (*ran.exitCode == 1) {
            ASSERT_FALSE(ran.texts.empty());
            EXPECT_EQ(ran.texts.back().rfind(L"No se pud", 0), 0u) << Narrow(ran.texts.back());
            EXPECT_NE(ran.texts.back().find(L"incompleta"), std::wstring::npos);
        }
        EXPECT_EQ(Damage(sourceState, oldState, StateOf(Backing("sp/dst"))), "");
        ExpectCompleteBackup(source, destination);
        EXPECT_TRUE(Listed(destination + L"\\~mrv*").empty()) << "a leftover stayed";
    }
}

// One call failing for the one copy that replaces an old one, the only
// large file of the run: that file is reported with its reason, the others
// are copied, the old copy stays, and the next run copies it.
TEST_F(FaultDisk, FailingCallsFailTheirFileAlone) {
    const struct {
        const char* kind;
        const char* which;  // a name pattern, or #N: the nth such call of a large file
        std::size_t size;
    } rows[] = {
        {"write", "*", 200000},
        {"fsync", "*", 200000},
        // The early flush of a large copy alone (the first at 64 MiB).
        {"fsync", "#1", std::size_t{80} << 20},
        {"release", "*", 200000},
        {"rename", "*", 200000},
        {"utimens", "*", 200000},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string kind = row.kind;
        SCOPED_TRACE(kind + " " + row.which);
        const std::string name = kind + std::to_string(++n);
        const std::wstring source = Src(L"src-" + Wide(name));
        const std::wstring destination = OnDisk("fc/" + name);
        PutFile(source + L"\\a.txt", Bytes(1, 3000), kToday);
        PutFile(source + L"\\b.txt", Bytes(2, 5000), kToday + 1);
        PutFile(source + L"\\c.txt", Bytes(3, row.size), kToday + 2);
        PutFile(destination + L"\\c.txt", "old copy of c", kYesterday);
        const FolderState sourceState = StateOf(source);
        const FileState old = StateOf(destination).at("c.txt");

        // Whether its copy is written under a temporary name or its own.
        ASSERT_TRUE(Ctl("fail " + kind + " " + row.which + " EIO size>=100000"));
        const Ran ran = Backup(source, destination);
        ASSERT_TRUE(Ctl("clear"));

        const FolderState after = StateOf(destination);
        EXPECT_EQ(after.count("a.txt") ? after.at("a.txt") : FileState{}, sourceState.at("a.txt"));
        EXPECT_EQ(after.count("b.txt") ? after.at("b.txt") : FileState{}, sourceState.at("b.txt"));
        EXPECT_EQ(after.size(), 3u) << "a temporary copy stayed";
        if (kind == "release" && ran.exitCode == std::optional<DWORD>(0)) {
            // Wine drops what close() answers: the copy, flushed and
            // stamped before, is whole.
            EXPECT_TRUE(ran.texts.empty());
            EXPECT_EQ(after.count("c.txt") ? after.at("c.txt") : FileState{}, sourceState.at("c.txt"));
            std::printf("release: a failed close is not seen under Wine; the copy was whole before it\n");
            continue;
        }
        EXPECT_EQ(ran.exitCode, std::optional<DWORD>(1));
        ASSERT_FALSE(ran.texts.empty());
        const std::wstring& notice = ran.texts.back();
        EXPECT_EQ(notice.rfind(L"No se pudo copiar 1 archivo.", 0), 0u) << Narrow(notice);
        EXPECT_NE(notice.find(L"c.txt: "), std::wstring::npos) << Narrow(notice);
        EXPECT_EQ(after.count("c.txt") ? after.at("c.txt") : FileState{}, old) << "the old copy changed";

        ExpectCompleteBackup(source, destination);
    }
}

// A share that keeps whole seconds and says NTFS: the copies there show the
// step before the run compares, so a run after one file changed copies that
// one alone, not the folder. The file with a whole-second time (a photo from
// a camera card) shows nothing of the step.
TEST_F(FaultDisk, AShareThatKeepsWholeSecondsCopiesOnlyWhatChanged) {
    constexpr std::int64_t kSecond = 10'000'000;
    const std::int64_t whole = kToday - kToday % kSecond;
    const std::wstring source = Src(L"src-step");
    const std::wstring destination = OnDisk("step");
    PutFile(source + L"\\a.jpg", Bytes(1, 3000), whole);
    const std::vector<std::string> rest = {"b.txt", "c.txt", "d.txt", "e.txt"};
    for (std::size_t i = 0; i < rest.size(); ++i) {
        PutFile(source + L"\\" + Wide(rest[i]), Bytes(static_cast<int>(i) + 2, 2000),
                kToday + static_cast<std::int64_t>(i) * 3'333'333);
    }
    ASSERT_TRUE(Ctl("timestep 1000"));
    const Ran first = Backup(source, destination);
    EXPECT_EQ(first.exitCode, std::optional<DWORD>(0));
    const FolderState copied = StateOf(destination);
    ASSERT_EQ(copied.size(), 5u);
    ASSERT_EQ(copied.at("b.txt").time % kSecond, 0) << "the share kept a fraction of a second";

    // Copies that are not written again keep these bytes.
    for (const std::string& name : rest) {
        PutFile(destination + L"\\" + Wide(name), std::string(2000, 'x'), copied.at(name).time);
    }
    PutFile(source + L"\\a.jpg", Bytes(9, 3000), whole + 10 * kSecond);
    const Ran second = Backup(source, destination);
    EXPECT_EQ(second.exitCode, std::optional<DWORD>(0));
    EXPECT_TRUE(second.texts.empty());
    const FolderState after = StateOf(destination);
    const FolderState sourceState = StateOf(source);
    EXPECT_EQ(after.at("a.jpg"), sourceState.at("a.jpg"));
    for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt"}) {
        EXPECT_EQ(after.at(name).content, ContentOf(std::string(2000, 'x'))) << name << " was copied again";
    }
    ASSERT_TRUE(Ctl("clear"));
}

// Devices that do not keep what they are given, as faultfs models them: a
// counterfeit stick that keeps zeros past its real size, one that wraps
// round and writes over what it took first, and one that flips a bit now
// and then. No copy that differs from its source keeps its source's time;
// an old copy whose new one failed its check is as it was; the run ends
// incomplete and says what is wrong with the device, naming the files; and
// once the device is well again, the next run copies what could not be
// verified, and only that.
TEST_F(FaultDisk, ADeviceThatDoesNotKeepWhatItIsGivenIsCaught) {
    constexpr std::size_t kKiB = 1 << 10;
    const struct {
        const char* model;
        std::vector<std::size_t> sizes;  // of f10, f11, ... in their order
        int caughtFrom, caughtTo;        // the files not counted as copied
        const char* old;                 // a file with an old copy there
    } cases[] = {
        // Past 2 MiB written, zeros: the copies from the third on, caught as
        // they are read back.
        {"counterfeit 2", std::vector<std::size_t>(6, 1024 * kKiB), 2, 6, "f12.bin"},
        // Every 40th block of 4 KiB: a flip in every file.
        {"bitflip 40", std::vector<std::size_t>(6, 1024 * kKiB), 0, 6, "f12.bin"},
        // A real 3 MiB: 64 copies of 48 KiB fill it and read back right as a
        // batch; the next 8 of 64 KiB write over the first 11, which only the
        // check at the end of the run finds.
        {"wrap 3", [] {
             std::vector<std::size_t> sizes(64, 48 * kKiB);
             sizes.insert(sizes.end(), 8, 64 * kKiB);
             return sizes;
         }(),
         0, 11, "f75.bin"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        const std::wstring source = Src(L"src-device" + std::to_wstring(run));
        const std::wstring destination = OnDisk("device" + std::to_string(run++));
        std::set<std::string> caught;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string name = "f" + std::to_string(10 + i) + ".bin";
            PutFile(source + L"\\" + Wide(name), Bytes(static_cast<int>(i) + 40, c.sizes[i]),
                    kToday + static_cast<std::int64_t>(i));
            if (static_cast<int>(i) >= c.caughtFrom && static_cast<int>(i) < c.caughtTo) caught.insert(name);
        }
        // An old copy, replaced or kept. What a device damages of an old
        // copy it took earlier is beyond any program: not in the test.
        PutFile(destination + L"\\" + Wide(c.old), "la copia de ayer", kYesterday);
        const FolderState old = StateOf(destination);
        ASSERT_TRUE(Ctl(c.model));
        const Ran ran = Backup(source, destination);
        ASSERT_TRUE(Ctl("clear"));

        EXPECT_EQ(ran.exitCode, std::optional<DWORD>(1));
        ASSERT_EQ(ran.texts.size(), 2u) << "the device's box and the end notice";
        EXPECT_EQ(ran.texts[0], texts::kDeviceFails);
        const std::wstring& notice = ran.texts[1];
        const std::wstring told = texts::Fill(texts::kDeviceFailedMany, {std::to_wstring(caught.size())});
        EXPECT_EQ(notice.rfind(told, 0), 0u) << Narrow(notice);
        EXPECT_NE(notice.find(L"\\" + Wide(*caught.begin()) + L": "), std::wstring::npos);
        const FolderState sourceState = StateOf(source);
        const FolderState after = StateOf(destination);
        EXPECT_EQ(Damage(sourceState, old, after), "");
        for (const auto& [name, state] : sourceState) {
            const auto it = after.find(name);
            const bool whole = it != after.end() && it->second == state;
            EXPECT_EQ(whole, caught.count(name) == 0) << name;
        }
        // Caught as it was read back, before it was put in place.
        if (caught.count(c.old)) {
            EXPECT_EQ(after.at(c.old), old.at(c.old)) << "the old copy of a file that failed its check";
        }

        // The device well again: what could not be verified goes again.
        ExpectCompleteBackup(source, destination);
    }
}

}  // namespace
}  // namespace merovel::e2e
