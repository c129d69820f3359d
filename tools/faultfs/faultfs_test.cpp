// faultfs mounted in a temporary folder and driven through its control file:
// what each fault does to the calls and to what the disk keeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Mounted(const std::string& mnt) {
    return ReadFile("/proc/mounts").find(" " + mnt + " ") != std::string::npos;
}

// Bytes that tell files and offsets apart, none of them zero.
std::string Pattern(std::size_t n, int seed) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(1 + (i * 7 + i / 251 + seed * 31) % 251);
    return out;
}

const std::size_t kKiB = 1024, kMiB = 1024 * 1024;

// How a test turns a device model on: its command, or faultfs's option.
struct TurnedOn {
    const char* what;
    bool option;
};
const TurnedOn kTurnedOn[] = {{"command", false}, {"option", true}};

// "" when got is want, else where they part.
std::string Diff(const std::string& got, const std::string& want) {
    std::size_t n = 0, first = std::string::npos;
    for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
        if (got[i] != want[i]) {
            ++n;
            if (first == std::string::npos) first = i;
        }
    }
    if (n == 0 && got.size() == want.size()) return "";
    std::ostringstream out;
    out << got.size() << " bytes (want " << want.size() << "), " << n << " differ";
    if (n) out << ", the first at " << first;
    return out.str();
}

class FaultFs : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/faultfs-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        root_ = dir;
        back_ = root_ + "/backing";
        mnt_ = root_ + "/mnt";
        mkdir(back_.c_str(), 0755);
        mkdir(mnt_.c_str(), 0755);
        Mount();
    }

    void TearDown() override {
        Unmount();
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // Mounts with these options before the folders.
    void Mount(const std::vector<std::string>& options = {}) {
        const std::string log = root_ + "/log";
        std::vector<const char*> argv = {FAULTFS_BIN, "-f", "--log", log.c_str()};
        for (const std::string& option : options) argv.push_back(option.c_str());
        argv.push_back(back_.c_str());
        argv.push_back(mnt_.c_str());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            execv(FAULTFS_BIN, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        for (int i = 0; i < 200 && !Mounted(mnt_); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(Mounted(mnt_)) << "faultfs did not mount";
    }

    void Unmount() {
        if (pid_ <= 0) return;
        Ctl("release all");
        if (std::system(("fusermount3 -u '" + mnt_ + "' 2>/dev/null").c_str()) != 0) {
            std::system(("fusermount3 -uz '" + mnt_ + "' 2>/dev/null").c_str());
            kill(pid_, SIGTERM);
        }
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string M(const std::string& name) const { return mnt_ + "/" + name; }
    std::string B(const std::string& name) const { return back_ + "/" + name; }

    // Renames a file away and back: 0 or errno.
    int RoundTrip(const std::string& name) {
        if (rename(M(name).c_str(), M(name + ".moved").c_str()) != 0) return errno;
        return rename(M(name + ".moved").c_str(), M(name).c_str()) == 0 ? 0 : errno;
    }

    // A command through the control file: whether it was taken.
    bool Ctl(const std::string& command) {
        const int fd = open(M(".faultfs").c_str(), O_WRONLY);
        if (fd < 0) return false;
        const bool ok = write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
        close(fd);
        return ok;
    }

    // A line of the control file's status ("state", "calls", ...).
    std::string Status(const std::string& key) {
        std::istringstream in(ReadFile(M(".faultfs")));
        for (std::string k, v; in >> k >> v;) {
            if (k == key) return v;
        }
        return "?";
    }

    // Writes bytes at an offset through the mount, fsyncing when asked: 0 or errno.
    int Put(const std::string& name, const std::string& bytes, off_t at = 0, bool sync = false,
            int flags = O_WRONLY | O_CREAT) {
        const int fd = open(M(name).c_str(), flags, 0644);
        if (fd < 0) return errno;
        int rc = pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size()) ? 0 : errno;
        if (rc == 0 && sync && fsync(fd) != 0) rc = errno;
        if (close(fd) != 0 && rc == 0) rc = errno;
        return rc;
    }

    // What a file reads back as, through a descriptor opened before it was
    // written (as the backup's read-back handle is) and a new one. Written
    // in pieces of `piece` bytes and flushed.
    struct ReadBack {
        std::string before, fresh;
    };
    ReadBack WriteAndReadBack(const std::string& name, const std::string& bytes, std::size_t piece = 100000) {
        ReadBack got;
        const int w = open(M(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int r = open(M(name).c_str(), O_RDONLY);
        EXPECT_GE(w, 0);
        EXPECT_GE(r, 0);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            EXPECT_EQ(pwrite(w, bytes.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
        }
        EXPECT_EQ(fsync(w), 0);
        got.before = Pread(r);
        close(r);
        close(w);
        got.fresh = ReadFile(M(name));
        return got;
    }

    // A fresh device with a file on it already, then a model turned on by its
    // command, or by mounting with its option: either way it counts from there.
    void Start(const TurnedOn& setup, const std::string& model, const std::string& value) {
        Unmount();
        std::system(("rm -rf '" + back_ + "'/*").c_str());
        Mount();
        ASSERT_EQ(Put("early", Pattern(300001, 99), 0, true), 0);
        if (setup.option) {
            Unmount();
            Mount({"--" + model, value});
        } else {
            ASSERT_TRUE(Ctl(model + " " + value));
        }
    }

    // A descriptor's whole file, from its start.
    static std::string Pread(int fd) {
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;) out.append(buf, n);
        return out;
    }

    std::string root_, back_, mnt_;
    pid_t pid_ = -1;
};

// The disk after a cut: each file as its last fsync left it, every name
// change and time kept, and nothing works until the next mount.
TEST_F(FaultFs, CutKeepsSyncedDataAndAllMetadata) {
    ASSERT_EQ(Put("synced", "all of this was flushed", 0, true), 0);
    ASSERT_EQ(Put("partly", "0123456789", 0, true), 0);
    ASSERT_EQ(Put("partly", "abcdefghijklmnop", 5), 0);  // over synced bytes and beyond
    ASSERT_EQ(Put("fresh", "never flushed"), 0);
    ASSERT_EQ(Put("moved", "flushed, then renamed", 0, true), 0);
    ASSERT_EQ(rename(M("moved").c_str(), M("renamed").c_str()), 0);
    ASSERT_EQ(Put("renamed", "unsynced tail", 21), 0);
    ASSERT_EQ(Put("shrunk", "long flushed content", 0, true), 0);
    ASSERT_EQ(truncate(M("shrunk").c_str(), 4), 0);
    ASSERT_EQ(Put("gone", "x", 0, true), 0);
    ASSERT_EQ(unlink(M("gone").c_str()), 0);
    const struct timespec times[2] = {{1000, 0}, {1234567890, 123456700}};
    ASSERT_EQ(utimensat(AT_FDCWD, M("fresh").c_str(), times, 0), 0);
    EXPECT_NE(Status("unsynced"), "0");

    ASSERT_TRUE(Ctl("cut"));
    EXPECT_EQ(Status("state"), "cut");
    EXPECT_EQ(Status("unsynced"), "0");
    struct stat st;
    EXPECT_NE(stat(M("synced").c_str(), &st), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Put("synced", "late"), EIO);

    EXPECT_EQ(ReadFile(B("synced")), "all of this was flushed");
    EXPECT_EQ(ReadFile(B("partly")), "0123456789");
    EXPECT_EQ(ReadFile(B("fresh")), "");
    ASSERT_EQ(stat(B("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(ReadFile(B("renamed")), "flushed, then renamed");
    EXPECT_NE(access(B("moved").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(B("shrunk")), "long");
    EXPECT_NE(access(B("gone").c_str(), F_OK), 0);
}

// A volume that keeps whole seconds: every time set from then on loses its
// fraction, through a path or an open file; clear makes it exact again.
TEST_F(FaultFs, TimeStepTruncatesTimesSet) {
    ASSERT_EQ(Put("f", "x"), 0);
    const struct timespec times[2] = {{1000, 999'999'999}, {1234567890, 123456700}};
    struct stat st;
    ASSERT_TRUE(Ctl("timestep 1000"));
    ASSERT_EQ(utimensat(AT_FDCWD, M("f").c_str(), times, 0), 0);
    ASSERT_EQ(stat(B("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_atim.tv_nsec, 0);
    ASSERT_TRUE(Ctl("timestep 10"));
    const int fd = open(M("f").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(futimens(fd, times), 0);
    close(fd);
    ASSERT_EQ(stat(B("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 120'000'000);
    ASSERT_TRUE(Ctl("clear"));
    ASSERT_EQ(utimensat(AT_FDCWD, M("f").c_str(), times, 0), 0);
    ASSERT_EQ(stat(B("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
}

// cut-at and pull-at strike at a given call; a pull loses unsynced data like
// a cut, answers its errno, and back makes calls work again.
TEST_F(FaultFs, PullAtACallAndBack) {
    ASSERT_EQ(Put("kept", "flushed", 0, true), 0);
    ASSERT_EQ(Put("lost", "not flushed"), 0);
    const long calls = std::stol(Status("calls"));
    struct stat st;
    EXPECT_EQ(stat(M("kept").c_str(), &st), 0);
    const long more = std::stol(Status("calls"));
    EXPECT_GT(more, calls) << "a call not counted";
    ASSERT_TRUE(Ctl("pull-at " + std::to_string(more + 1) + " ENODEV"));
    EXPECT_NE(stat(M("kept").c_str(), &st), 0);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(Status("state"), "pulled");
    EXPECT_EQ(ReadFile(B("lost")), "");
    EXPECT_EQ(Put("kept", "more"), ENODEV);
    ASSERT_TRUE(Ctl("back"));
    EXPECT_EQ(Status("state"), "ok");
    EXPECT_EQ(ReadFile(M("kept")), "flushed");
    EXPECT_EQ(Put("lost", "again", 0, true), 0);
    EXPECT_EQ(ReadFile(M("lost")), "again");
    ASSERT_TRUE(Ctl("pull"));
    EXPECT_EQ(Put("kept", "x"), EIO);
    ASSERT_TRUE(Ctl("back"));
    ASSERT_TRUE(Ctl("cut-at " + std::to_string(std::stol(Status("calls")) + 1)));
    EXPECT_NE(stat(M("kept").c_str(), &st), 0);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(Ctl("back")) << "a cut lasts until the next mount";
}

// pull-at-change counts only the calls that change the disk: looks in
// between (a window listing a folder) do not move the point.
TEST_F(FaultFs, PullAtAChangeIgnoresLooks) {
    ASSERT_EQ(Put("a", "one", 0, true), 0);
    const long changes = std::stol(Status("changes"));
    EXPECT_GT(changes, 0) << "a change not counted";
    ASSERT_TRUE(Ctl("pull-at-change " + std::to_string(changes + 2)));
    struct stat st;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stat(M("a").c_str(), &st), 0);
    EXPECT_EQ(std::stol(Status("changes")), changes) << "a look counted as a change";
    const int fd = open(M("b").c_str(), O_CREAT | O_WRONLY, 0644);  // change 1
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Status("state"), "ok");
    EXPECT_EQ(stat(M("a").c_str(), &st), 0);
    EXPECT_EQ(write(fd, "x", 1), -1);  // change 2
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(Status("state"), "pulled");
    close(fd);
    ASSERT_TRUE(Ctl("back"));
}

// Each failing call hits only its kind and its file; clear ends them all.
TEST_F(FaultFs, FailingCallsHitTheirKindAndName) {
    ASSERT_EQ(Put("a.txt", "a", 0, true), 0);
    ASSERT_EQ(Put("b.txt", "b", 0, true), 0);
    struct Row {
        const char* rule;
        std::function<int()> hit;   // the call the rule fails: its errno
        std::function<int()> miss;  // another: 0
        int expected;
    } rows[] = {
        {"fail write a.* EIO", [&] { return Put("a.txt", "x"); }, [&] { return Put("b.txt", "x"); }, EIO},
        {"fail fsync a.txt ENOSPC", [&] { return Put("a.txt", "x", 0, true); },
         [&] { return Put("b.txt", "x", 0, true); }, ENOSPC},
        {"fail release a.txt EIO", [&] { return Put("a.txt", "x"); }, [&] { return Put("b.txt", "x"); }, EIO},
        {"fail rename a.txt EACCES", [&] { return RoundTrip("a.txt"); }, [&] { return RoundTrip("b.txt"); },
         EACCES},
        {"fail utimens a.txt 5", [&] { return utimensat(AT_FDCWD, M("a.txt").c_str(), nullptr, 0) ? errno : 0; },
         [&] { return utimensat(AT_FDCWD, M("b.txt").c_str(), nullptr, 0) ? errno : 0; }, EIO},
        {"fail write * ENOSPC size>=100", [&] { return Put("a.txt", std::string(100, 'x')); },
         [&] { return Put("a.txt", std::string(99, 'x')); }, ENOSPC},
        {"fail create #2 EIO", [&] { return Put("new2", "x"); }, [&] { return Put("new3", "x"); }, EIO},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.rule);
        if (std::string(row.rule).find("#2") != std::string::npos) {
            ASSERT_TRUE(Ctl(row.rule));
            EXPECT_EQ(Put("new1", "x"), 0);  // the first create goes through
        } else {
            ASSERT_TRUE(Ctl(row.rule));
        }
        EXPECT_EQ(row.hit(), row.expected);
        EXPECT_EQ(row.miss(), 0);
        ASSERT_TRUE(Ctl("clear"));
        EXPECT_EQ(row.hit(), 0) << "clear left the rule";
    }
    EXPECT_FALSE(Ctl("fail write a.txt EWHAT"));
    EXPECT_FALSE(Ctl("fail frobnicate a.txt EIO"));

    ASSERT_TRUE(Ctl("enospc-after 10"));
    EXPECT_EQ(Put("b.txt", "123456"), 0);
    EXPECT_EQ(Put("b.txt", "789012"), ENOSPC);
    ASSERT_TRUE(Ctl("clear"));
}

// A stalled call waits, without holding up other files or the control file,
// until it is released; one stalled at unmount does not hang.
TEST_F(FaultFs, StalledCallsWaitForTheirRelease) {
    ASSERT_EQ(Put("slow.bin", "old", 0, true), 0);
    ASSERT_TRUE(Ctl("stall write slow.*"));
    auto stalled = std::async(std::launch::async, [&] { return Put("slow.bin", "new"); });
    for (int i = 0; i < 200 && Status("stalled") != "1"; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Status("stalled"), "1");
    EXPECT_EQ(stalled.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(Put("fast.bin", "goes on"), 0);
    ASSERT_TRUE(Ctl("release write slow.*"));
    ASSERT_EQ(stalled.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(stalled.get(), 0);
    EXPECT_EQ(Status("stalled"), "0");
    EXPECT_EQ(ReadFile(M("slow.bin")), "new");

    ASSERT_TRUE(Ctl("stall fsync *"));
    auto forever = std::async(std::launch::async, [&] { return Put("slow.bin", "x", 0, true); });
    for (int i = 0; i < 200 && Status("stalled") != "1"; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Status("stalled"), "1");
    if (std::system(("fusermount3 -u '" + mnt_ + "' 2>/dev/null").c_str()) != 0) {
        std::system(("fusermount3 -uz '" + mnt_ + "' 2>/dev/null").c_str());
        kill(pid_, SIGTERM);
    }
    EXPECT_EQ(forever.wait_for(5s), std::future_status::ready) << "a stalled call outlived the unmount";
    int status = 0;
    for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Mounted(mnt_));
    pid_ = -1;
}

// A process that ends takes back the calls it waits on, as a driver that
// honours cancellation lets it: stalled, delayed or in a long flush, or
// queued behind another file's flush. Its files are closed at once.
TEST_F(FaultFs, AKilledCallerTakesBackItsWaitingCall) {
    ASSERT_EQ(Put("other.bin", "x"), 0);
    struct Case {
        const char* what;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"stalled read", {"stall read held.bin"}},
        {"delayed read", {"delay read 60000000"}},
        {"long flush", {"flush 60000 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Put("held.bin", "content", 0, true), 0);
        for (const std::string& command : c.commands) ASSERT_TRUE(Ctl(command));
        const std::string path = M("held.bin");  // no allocation after fork
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(path.c_str(), O_RDWR);
            char byte;
            if (pread(fd, &byte, 1, 0) < 0) _exit(2);
            if (pwrite(fd, "n", 1, 0) < 0 || fsync(fd) < 0) _exit(3);
            _exit(0);
        }
        // Let it reach the waiting call.
        std::this_thread::sleep_for(300ms);
        const auto killed = std::chrono::steady_clock::now();
        kill(child, SIGKILL);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        const auto took = std::chrono::steady_clock::now() - killed;
        EXPECT_TRUE(WIFSIGNALED(status)) << "the caller did not end";
        EXPECT_LT(took, 500ms) << "the caller ended only "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                               << " ms after it was killed";
        if (!WIFSIGNALED(status)) {
            Ctl("clear");
            Ctl("release all");
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(Ctl("clear"));
        ASSERT_TRUE(Ctl("release all"));
    }
}

// Flushes go one at a time, each taking its fixed time plus its bytes' share;
// writes keep to the rate, calls to their delay.
TEST_F(FaultFs, FlushesAreSerialAndPriced) {
    ASSERT_TRUE(Ctl("flush 100 200"));
    const auto start = std::chrono::steady_clock::now();
    std::thread threads[4];
    std::atomic<int> failed{0};
    for (int i = 0; i < 4; ++i) {
        threads[i] = std::thread([&, i] {
            if (Put("f" + std::to_string(i), std::string(1 << 19, 'x'), 0, true) != 0) ++failed;
        });
    }
    for (std::thread& t : threads) t.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(failed, 0);
    // Four flushes of 100 ms + half a MiB at 200 ms a MiB, one after another.
    EXPECT_GE(took, 4 * 200ms);
    EXPECT_LT(took, 4 * 200ms + 600ms);

    ASSERT_TRUE(Ctl("clear"));
    ASSERT_TRUE(Ctl("rate 10"));  // 1 MiB at 10 MB/s: about 0.1 s
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(Put("rated", std::string(1 << 20, 'y')), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 90ms);

    ASSERT_TRUE(Ctl("clear"));
    ASSERT_TRUE(Ctl("delay getattr 50000"));
    struct stat st;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(stat(M("rated").c_str(), &st), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 50ms);
    ASSERT_TRUE(Ctl("clear"));
    const auto again = std::chrono::steady_clock::now();
    ASSERT_EQ(stat(M("rated").c_str(), &st), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 50ms) << "clear left the delay";

    // A whole-volume sync pays the latency once and every unflushed byte,
    // and leaves nothing a cut could take back.
    ASSERT_TRUE(Ctl("sync"));  // what was written above, at no price
    ASSERT_EQ(Status("unsynced"), "0");
    ASSERT_TRUE(Ctl("flush 100 200"));
    ASSERT_EQ(Put("cached1", std::string(1 << 19, 'c')), 0);
    ASSERT_EQ(Put("cached2", std::string(1 << 19, 'd')), 0);
    ASSERT_EQ(Status("unsynced"), std::to_string(1 << 20));
    const auto synced = std::chrono::steady_clock::now();
    ASSERT_TRUE(Ctl("sync"));
    const auto syncTook = std::chrono::steady_clock::now() - synced;
    EXPECT_GE(syncTook, 300ms);
    EXPECT_LT(syncTook, 300ms + 300ms);
    EXPECT_EQ(Status("unsynced"), "0");
    ASSERT_TRUE(Ctl("cut"));
    EXPECT_EQ(ReadFile(B("cached2")), std::string(1 << 19, 'd'));
}

// The record replayed: a crash after each call keeps only what was synced.
TEST_F(FaultFs, ReplayBuildsEachCrashState) {
    mkdir(M("d").c_str(), 0755);
    ASSERT_EQ(Put("d/old", "old copy", 0, true), 0);
    const std::string start = root_ + "/start";
    ASSERT_EQ(std::system(("mkdir -p '" + start + "' && cp -a '" + back_ + "/d' '" + start + "/'").c_str()), 0);
    ASSERT_TRUE(Ctl("record " + root_ + "/record"));
    const int fd = open(M("d/tmp").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new copy", 8), 8);
    ASSERT_EQ(fsync(fd), 0);
    close(fd);
    ASSERT_EQ(rename(M("d/tmp").c_str(), M("d/old").c_str()), 0);
    ASSERT_TRUE(Ctl("record off"));

    const std::string out = root_ + "/manifest";
    ASSERT_EQ(std::system((std::string(REPLAY_BIN) + " manifest '" + root_ + "/record' '" + start +
                           "' d > '" + out + "'").c_str()), 0);
    // Per state, the files of d with their lengths.
    std::vector<std::string> states;
    std::istringstream in(ReadFile(out));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("state ", 0) == 0) {
            states.emplace_back();
        } else if (!states.empty()) {
            std::istringstream fields(line);
            std::string name, length;
            std::getline(fields, name, '\t');
            std::getline(fields, length, '\t');
            states.back() += name + ":" + length + " ";
        }
    }
    const std::vector<std::string> expected = {
        "old:8 ",         // start
        "old:8 tmp:0 ",   // created
        "old:8 tmp:0 ",   // written, not synced
        "old:8 tmp:8 ",   // synced
        "old:8 ",         // renamed over the old copy
    };
    EXPECT_EQ(states, expected);
    const std::string built = root_ + "/built";
    mkdir(built.c_str(), 0755);
    ASSERT_EQ(std::system((std::string(REPLAY_BIN) + " build '" + root_ + "/record' '" + start + "' d 2 '" +
                           built + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(built + "/old"), "old copy");
    EXPECT_EQ(ReadFile(built + "/tmp"), "");
    std::system(("rm -f '" + built + "'/*").c_str());
    ASSERT_EQ(std::system((std::string(REPLAY_BIN) + " build '" + root_ + "/record' '" + start + "' d 4 '" +
                           built + "'").c_str()), 0);
    EXPECT_EQ(ReadFile(built + "/old"), "new copy");
}

// A counterfeit stick that holds 1 MiB: what it takes past that (from its
// command or its mount) is acknowledged and reads back as zeros, through a
// descriptor opened before the write or after; lengths are the program's.
// clear makes it keep everything again.
TEST_F(FaultFs, CounterfeitKeepsZerosPastItsSize) {
    for (const TurnedOn& setup : kTurnedOn) {
        SCOPED_TRACE(setup.what);
        ASSERT_NO_FATAL_FAILURE(Start(setup, "counterfeit", "1"));
        const std::string a = Pattern(700 * kKiB + 3, 1), b = Pattern(600 * kKiB, 2), c = Pattern(5000, 3);
        const ReadBack ra = WriteAndReadBack("a", a);
        const ReadBack rb = WriteAndReadBack("b", b);
        const ReadBack rc = WriteAndReadBack("c", c);
        const std::size_t kept = kMiB - a.size();  // of b
        const std::string bKept = b.substr(0, kept) + std::string(b.size() - kept, '\0');
        EXPECT_EQ(Diff(ra.before, a), "");
        EXPECT_EQ(Diff(ra.fresh, a), "");
        EXPECT_EQ(Diff(rb.before, bKept), "");
        EXPECT_EQ(Diff(rb.fresh, bKept), "");
        EXPECT_EQ(Diff(ReadFile(B("b")), bKept), "") << "the backing folder holds what the device keeps";
        EXPECT_EQ(Diff(rc.before, std::string(c.size(), '\0')), "");
        EXPECT_EQ(Diff(rc.fresh, std::string(c.size(), '\0')), "");
        EXPECT_EQ(Diff(ReadFile(M("early")), Pattern(300001, 99)), "") << "written before the model";
        EXPECT_EQ(Status("zeroed"), std::to_string(b.size() - kept + c.size()));
        ASSERT_TRUE(Ctl("clear"));
        const std::string d = Pattern(3000, 4);
        EXPECT_EQ(Diff(WriteAndReadBack("d", d).fresh, d), "") << "clear left the counterfeit";
    }
}

// A stick that really holds 1 MiB: what it takes past that lands over what
// it took first, in whichever file holds those bytes now (renamed, moved
// with its folder), keeping that file's length and times, and is read so
// through a descriptor that read the file before. A file deleted since is
// not written again; the new file reads back as written, unless it is
// larger than the device and wraps over its own start.
TEST_F(FaultFs, WrapLandsOverWhatItTookFirst) {
    for (const TurnedOn& setup : kTurnedOn) {
        SCOPED_TRACE(setup.what);
        ASSERT_NO_FATAL_FAILURE(Start(setup, "wrap", "1"));
        ASSERT_EQ(mkdir(M("d").c_str(), 0755), 0);
        const std::string one = Pattern(600 * kKiB, 1), two = Pattern(kMiB - one.size(), 2);
        ASSERT_EQ(Diff(WriteAndReadBack("d/one", one).fresh, one), "");
        ASSERT_EQ(Diff(WriteAndReadBack("two", two).fresh, two), "");  // the device is full
        EXPECT_EQ(Status("overwritten"), "0");
        const int kept = open(M("d/one").c_str(), O_RDONLY);
        ASSERT_GE(kept, 0);
        EXPECT_EQ(Diff(Pread(kept), one), "");
        ASSERT_EQ(rename(M("d/one").c_str(), M("d/first").c_str()), 0);
        ASSERT_EQ(rename(M("d").c_str(), M("e").c_str()), 0);
        const struct timespec times[2] = {{1000, 0}, {1234567890, 123456700}};
        ASSERT_EQ(utimensat(AT_FDCWD, M("e/first").c_str(), times, 0), 0);
        ASSERT_EQ(unlink(M("two").c_str()), 0);

        // Physical bytes 0 to 700 KiB: all of one's, then some of two's.
        const std::string three = Pattern(700 * kKiB, 3);
        const ReadBack r3 = WriteAndReadBack("three", three);
        EXPECT_EQ(Diff(r3.before, three), "");
        EXPECT_EQ(Diff(r3.fresh, three), "");
        const std::string damaged = three.substr(0, one.size());
        EXPECT_EQ(Diff(Pread(kept), damaged), "") << "a descriptor that read it before";
        close(kept);
        EXPECT_EQ(Diff(ReadFile(M("e/first")), damaged), "");
        struct stat st;
        ASSERT_EQ(stat(M("e/first").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(one.size()));
        EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
        EXPECT_NE(access(B("two").c_str(), F_OK), 0) << "a deleted file came back";
        EXPECT_EQ(Status("overwritten"), std::to_string(one.size()));
        EXPECT_EQ(Diff(ReadFile(M("early")), Pattern(300001, 99)), "") << "written before the model";

        // Counted afresh from the command. A file written again in place
        // lives where it was written last: a wrap over its old place leaves
        // it be, one over its new place damages it.
        ASSERT_TRUE(Ctl("wrap 1"));
        const std::string x = Pattern(200 * kKiB, 6), y = Pattern(x.size(), 7), z = Pattern(x.size(), 8);
        ASSERT_EQ(Put("x", Pattern(x.size(), 9), 0, true), 0);
        ASSERT_EQ(Put("x", x, 0, true), 0);  // without truncating
        ASSERT_EQ(Put("fill", Pattern(kMiB - 2 * x.size(), 10), 0, true), 0);
        ASSERT_EQ(Put("y", y, 0, true), 0);
        EXPECT_EQ(Diff(ReadFile(M("x")), x), "") << "damaged through its old place";
        ASSERT_EQ(Put("z", z, 0, true), 0);
        EXPECT_EQ(Diff(ReadFile(M("x")), z), "");

        // 1.3 MiB in one file.
        ASSERT_TRUE(Ctl("wrap 1"));
        const std::string big = Pattern(kMiB + 300 * kKiB, 4);
        const std::string tail = big.substr(kMiB);
        const std::string bigKept = tail + big.substr(tail.size(), kMiB - tail.size()) + tail;
        const ReadBack rb = WriteAndReadBack("big", big);
        EXPECT_EQ(Diff(rb.before, bigKept), "");
        EXPECT_EQ(Diff(rb.fresh, bigKept), "");
        EXPECT_EQ(Diff(ReadFile(M("three")), three), "") << "the log was not started again";

        ASSERT_TRUE(Ctl("clear"));
        const std::string after = Pattern(kMiB + 1000, 5);
        EXPECT_EQ(Diff(WriteAndReadBack("after", after).fresh, after), "");
        EXPECT_EQ(Diff(ReadFile(M("big")), bigKept), "") << "clear left the wrap";
    }
}

// A device that flips a bit in every 3rd 4 KiB block it takes, counted over
// all files from its command or mount: the first byte of blocks 2, 5, 8 and
// 11 reads back with its lowest bit flipped, nothing else changes.
TEST_F(FaultFs, BitflipHitsEveryKthBlock) {
    for (const TurnedOn& setup : kTurnedOn) {
        SCOPED_TRACE(setup.what);
        ASSERT_NO_FATAL_FAILURE(Start(setup, "bitflip", "3"));
        const std::string f = Pattern(10 * 4096 + 100, 1), g = Pattern(3 * 4096, 2);
        std::string fKept = f, gKept = g;
        for (std::size_t at : {2 * 4096, 5 * 4096, 8 * 4096}) fKept[at] ^= 1;
        gKept[11 * 4096 - f.size()] ^= 1;  // g starts where f ended
        const ReadBack rf = WriteAndReadBack("f", f, 5000);
        const ReadBack rg = WriteAndReadBack("g", g, 4096);
        EXPECT_EQ(Diff(rf.before, fKept), "");
        EXPECT_EQ(Diff(rf.fresh, fKept), "");
        EXPECT_EQ(Diff(rg.before, gKept), "");
        EXPECT_EQ(Diff(rg.fresh, gKept), "");
        EXPECT_EQ(Status("flipped"), "4");
        EXPECT_EQ(Diff(ReadFile(M("early")), Pattern(300001, 99)), "") << "written before the model";
        ASSERT_TRUE(Ctl("clear"));
        EXPECT_EQ(Diff(WriteAndReadBack("h", f).fresh, f), "") << "clear left the flips";
    }
}

// A read speed: a read of file data takes its bytes' time at that rate, one
// transfer at a time (two readers at once take the time of both); clear
// ends it. Only lower bounds on the slowed reads: the machine may be slower.
TEST_F(FaultFs, ReadRateSlowsReads) {
    using Ms = std::chrono::milliseconds;
    for (const TurnedOn& setup : kTurnedOn) {
        SCOPED_TRACE(setup.what);
        ASSERT_NO_FATAL_FAILURE(Start(setup, "read-rate", "5"));  // 1 MiB: 210 ms
        const std::string data = Pattern(kMiB, 1);
        const auto wrote = std::chrono::steady_clock::now();
        ASSERT_EQ(Put("f", data), 0);
        ASSERT_EQ(Put("g", data), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - wrote, 400ms) << "writes kept to the read rate";
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Diff(ReadFile(M("f")), data), "");
        const auto one = std::chrono::steady_clock::now() - start;
        EXPECT_GE(one, 180ms) << std::chrono::duration_cast<Ms>(one).count() << " ms";
        start = std::chrono::steady_clock::now();
        auto other = std::async(std::launch::async, [&] { return ReadFile(M("g")); });
        EXPECT_EQ(Diff(ReadFile(M("f")), data), "");
        EXPECT_EQ(Diff(other.get(), data), "");
        const auto both = std::chrono::steady_clock::now() - start;
        EXPECT_GE(both, 380ms) << std::chrono::duration_cast<Ms>(both).count() << " ms";
        ASSERT_TRUE(Ctl("clear"));
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(Diff(ReadFile(M("f")), data), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << "clear left the read rate";
    }
}

// The models refuse what they cannot mean, as commands and as options (with
// which faultfs ends at once, mounting nothing).
TEST_F(FaultFs, ModelArgumentsAreChecked) {
    for (const char* bad : {"counterfeit", "counterfeit x", "counterfeit -1", "wrap 1.5", "wrap 1 2", "bitflip",
                            "bitflip -3", "read-rate", "read-rate fast", "read-rate -2"}) {
        EXPECT_FALSE(Ctl(bad)) << bad;
    }
    EXPECT_EQ(Status("state"), "ok");
    const std::string mnt = root_ + "/other";
    mkdir(mnt.c_str(), 0755);
    const std::vector<std::vector<std::string>> options = {
        {"--counterfeit", "x"}, {"--wrap", "-1"}, {"--bitflip", "2k"}, {"--read-rate", "-1"}, {"--frobnicate", "1"}};
    for (const std::vector<std::string>& option : options) {
        SCOPED_TRACE(option[0] + " " + option[1]);
        std::vector<const char*> argv = {FAULTFS_BIN, "-f"};
        for (const std::string& word : option) argv.push_back(word.c_str());
        argv.push_back(back_.c_str());
        argv.push_back(mnt.c_str());
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execv(FAULTFS_BIN, const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        int status = 0;
        for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
        if (Mounted(mnt)) std::system(("fusermount3 -u '" + mnt + "'").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
        if (!WIFEXITED(status)) {
            kill(child, SIGTERM);
            waitpid(child, &status, 0);
        }
    }
}

// Why faultfs keeps the kernel from caching file data: a copy read back
// once and damaged later (a wrap keeps its times, so the kernel sees no
// change) reads damaged only when every read reaches faultfs. With
// --page-cache a descriptor kept open still reads the cached pages, and a
// new one drops them; with --keep-cache a new one reads them too.
TEST_F(FaultFs, OnlyUncachedReadsSeeLaterDamage) {
    struct Case {
        const char* option;
        bool keptSeesIt, reopenedSeesIt;
    } cases[] = {{"", true, true}, {"--page-cache", false, true}, {"--keep-cache", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.option ? c.option : "no option");
        Unmount();
        std::system(("rm -rf '" + back_ + "'/*").c_str());
        std::vector<std::string> options = {"--wrap", "1"};
        if (*c.option) options.push_back(c.option);
        Mount(options);
        const std::string first = Pattern(256 * kKiB, 1), second = Pattern(256 * kKiB, 2);
        ASSERT_EQ(Put("first", first, 0, true), 0);
        const int kept = open(M("first").c_str(), O_RDONLY);
        ASSERT_GE(kept, 0);
        EXPECT_EQ(Diff(Pread(kept), first), "");
        ASSERT_EQ(Put("filler", Pattern(kMiB - first.size(), 3), 0, true), 0);
        ASSERT_EQ(Put("second", second, 0, true), 0);  // lands over first
        ASSERT_EQ(Diff(ReadFile(B("first")), second), "") << "the device's own bytes";
        EXPECT_EQ(Diff(Pread(kept), c.keptSeesIt ? second : first), "") << "a descriptor kept open";
        close(kept);
        EXPECT_EQ(Diff(ReadFile(M("first")), c.reopenedSeesIt ? second : first), "") << "a new descriptor";
    }
}

}  // namespace
