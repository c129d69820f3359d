// faultfs: a passthrough of a backing folder that misbehaves on command, to
// test the backup against power cuts, pulled sticks, slow, stalled and
// failing devices.
//
// Usage: faultfs [--log FILE] [-f] [--counterfeit MiB] [--wrap MiB]
//                [--bitflip K] [--read-rate MB/s] [--page-cache | --keep-cache]
//                <backing> <mountpoint>
//   Daemonizes once mounted (like any FUSE file system); -f stays in the
//   foreground. Unmount with fusermount3 -u <mountpoint>. --counterfeit,
//   --wrap, --bitflip and --read-rate mount with that model on, as its
//   command below would, counting from the mount.
//
// Every read of file data reaches faultfs (direct_io): the kernel caches
// none, so a read-back through any descriptor, even one opened before the
// write, sees what the device kept, and a caller that ends takes back its
// read. --page-cache lets the kernel cache file data as on a local disk (a
// descriptor kept open then reads cached pages, a new one drops them);
// --keep-cache keeps them for new descriptors too. Both only show what a
// read-back through the cache misses; mmap(MAP_SHARED) of a file works only
// with them (ENODEV otherwise; MAP_PRIVATE and exec work either way).
//
// The power-cut model: the backing folder always holds what programs see,
// and faultfs keeps, for each file written since its last fsync, what the
// disk would hold (its synced length and the synced bytes that later writes
// covered). Metadata (create, rename, unlink, times, truncate, chmod) is
// durable at once and in order. A cut or a pull rolls every such file back
// to its synced content and length; after a cut every call fails with EIO
// until the next mount.
//
// Control: the hidden file <mountpoint>/.faultfs. Each write is one command:
//   cut | pull [errno] | back | cut-at N | pull-at N [errno] | pull-at-change N [errno]
//   delay <kind|all> <us> | rate <MB/s> | read-rate <MB/s> | flush <fixedMs> <msPerMB>
//   stall <kind> <glob> | release <kind> <glob> | release all
//   fail <kind> <glob|#N> <errno> [size>=N] | enospc-after <bytes>
//   counterfeit <MiB> | wrap <MiB> | bitflip <K>
//   timestep <ms> | clear | sync
// kinds: getattr open create read write fsync release rename utimens
// truncate unlink readdir chmod mkdir rmdir; glob: fnmatch on the base name;
// errno: EIO ENOSPC ENODEV EACCES or a number; N counts calls from mount
// (cut-at, pull-at), changing calls from the mount (pull-at-change: create,
// write, fsync, rename, utimens, truncate, unlink, chmod, mkdir, rmdir; a
// program's own, where all calls also count those a window makes as it likes)
// or calls of that kind from the rule (#N). "size>=N" in a fail rule is the call's byte count for
// read and write, the new length for truncate, the file's length for the
// others. The release kind is every close() (FUSE's flush): the last one's
// FUSE release answers nobody. A read gives "state ok|cut|pulled", "calls N",
// "changes N", "stalled N", "unsynced N", and since the mount "written N"
// (bytes written to files), "zeroed N", "flipped N" (bits) and "overwritten
// N" (bytes of earlier files a wrap wrote over). Besides the commands the tests use,
// "record FILE" writes every changing call with its data to FILE for the
// replay tool, and "record off" stops it. The log (--log) has a line per
// call: start and end in ns since 1970, kind, path(s), size, offset, result.
// "sync" flushes the whole volume at the flush price: latency once, plus
// every unflushed byte. "timestep MS" keeps the times set from then on truncated to MS ms, as a
// NAS that says NTFS and stores whole seconds does (0: exact).
//
// Devices that keep other than what they took, for verified copies; each
// counts the bytes written to files (by any call, to any file) from its
// command, and 0 turns it off. "counterfeit MiB": a stick that holds only
// that much: every byte past it is acknowledged and kept as zero (lengths
// and times stay the program's). "wrap MiB": a stick that holds that much
// and wraps: the byte it takes as its kth (k >= the size) is written over
// the earlier file data at physical byte k mod the size too. A log of
// extents (physical start, length, file, offset) says whose bytes are where:
// a file's bytes live where they were last written; renames are followed;
// a file deleted, truncated or replaced since loses its place; a damaged
// file keeps its length and times. "bitflip K": the first byte of every Kth
// 4 KiB block taken reads back with its lowest bit flipped. "read-rate
// MB/s": reads of file data take their bytes' time; one transfer at a time,
// shared with the write rate. The backing folder holds what the device
// keeps; "record" keeps the program's calls as made. "clear" turns these
// off too; what they damaged stays damaged.
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum Kind {
    kGetattr, kOpen, kCreate, kRead, kWrite, kFsync, kRelease, kRename, kUtimens,
    kTruncate, kUnlink, kReaddir, kChmod, kMkdir, kRmdir, kKinds
};
const char* const kKindNames[kKinds] = {"getattr", "open",     "create",  "read",   "write",
                                        "fsync",   "release",  "rename",  "utimens", "truncate",
                                        "unlink",  "readdir",  "chmod",   "mkdir",  "rmdir"};

bool Changes(int kind) {
    switch (kind) {
    case kCreate: case kWrite: case kFsync: case kRename: case kUtimens:
    case kTruncate: case kUnlink: case kChmod: case kMkdir: case kRmdir:
        return true;
    default:
        return false;
    }
}

int KindOf(const std::string& name) {
    for (int k = 0; k < kKinds; ++k) {
        if (name == kKindNames[k]) return k;
    }
    return -1;
}

int ErrnoOf(const std::string& text) {
    if (text == "EIO") return EIO;
    if (text == "ENOSPC") return ENOSPC;
    if (text == "ENODEV") return ENODEV;
    if (text == "EACCES") return EACCES;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && n > 0 ? static_cast<int>(n) : -1;
}

const std::uint64_t kControlFh = ~0ull;
const char kControlPath[] = "/.faultfs";

// Waits until then, or less when the caller takes the call back (a FUSE
// interrupt: a signal, or its process ending), as a driver that honours
// cancellation does on Windows. False when taken back.
bool Pause(Clock::time_point until) {
    while (Clock::now() < until) {
        if (fuse_interrupted()) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(10)));
    }
    return !fuse_interrupted();
}

// What the disk holds of a file written since its last fsync.
struct Unsynced {
    int fd = -1;                 // our own handle, to roll it back
    std::uint64_t zeroFrom = 0;  // the disk holds zeros from here to length
    std::uint64_t length = 0;    // its length on the disk
    std::vector<std::pair<std::uint64_t, std::string>> covered;  // synced bytes since overwritten
    std::uint64_t bytes = 0;     // written since the last fsync
};

struct FailRule {
    int kind;
    std::string glob;     // empty: by number
    std::uint64_t nth;    // the nth call of that kind from now (1-based)
    std::uint64_t seen;
    int error;
    std::uint64_t minSize;
};

struct StallRule {
    int kind;
    std::string glob;
};

enum State { kOk, kCut, kPulled };

// Where the wrap model put a run of a file's bytes on the device.
struct Extent {
    std::uint64_t length;
    ino_t ino;
    std::uint64_t offset;  // in the file
};

const std::uint64_t kMiB = 1 << 20;
const std::uint64_t kFlipBlock = 4096;

struct Fs {
    int backing = -1;
    fuse* self = nullptr;
    std::mutex mu;  // everything below; never held while a call waits
    State state = kOk;
    int pullError = EIO;
    std::uint64_t calls = 0;
    std::uint64_t changes = 0;  // the calls of them that change the disk
    std::uint64_t cutAt = 0, pullAt = 0, pullAtChange = 0;
    int pullAtError = EIO;
    std::uint64_t delayUs[kKinds] = {};
    double rateMBs = 0;
    Clock::time_point deviceFree;  // when the device is done with earlier writes
    double flushFixedMs = 0, flushMsPerMB = 0;
    std::vector<FailRule> fails;
    std::vector<StallRule> stalls;
    std::uint64_t enospcAfter = 0;  // 0: never
    std::uint64_t timeStepNs = 0;   // times set are truncated to this; 0: exact
    std::uint64_t written = 0;      // bytes written since enospc-after
    double readRateMBs = 0;         // 0: reads cost nothing
    // The devices that keep other than what they took. Each counts the
    // bytes written to files from its command (or the mount) on.
    std::uint64_t deviceBytes = 0;  // written to files since the mount
    std::uint64_t counterfeitBytes = 0, counterfeitFrom = 0;  // 0: off
    std::uint64_t flipEvery = 0, flipFrom = 0;                // 0: off
    std::uint64_t wrapBytes = 0, wrapFrom = 0;                // 0: off
    std::map<std::uint64_t, Extent> extents;  // the wrap's log, by physical start
    std::map<ino_t, std::string> extentPaths;  // the files in it, followed through renames
    std::uint64_t zeroed = 0, flipped = 0, overwritten = 0;
    bool pageCache = false, keepCache = false;  // let the kernel cache file data
    std::map<ino_t, Unsynced> unsynced;
    FILE* log = nullptr;
    std::mutex logMu;
    FILE* record = nullptr;  // under mu
    std::mutex flushMu;      // a device flushes one file at a time

    // Stalled calls wait on their own lock, so that cancelling a waiting
    // thread at unmount leaves nothing else locked.
    pthread_mutex_t stallMu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t stallCv = PTHREAD_COND_INITIALIZER;
    std::uint64_t stallEpoch = 0;  // raised by every release
    std::vector<StallRule> released;  // since the last epoch change, for waiters
    int stalled = 0;
};

Fs g;

std::uint64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string BaseName(const char* path) {
    if (path == nullptr) return std::string();
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string Rel(const char* path) {
    return path[0] == '/' && path[1] != '\0' ? std::string(path + 1) : std::string(".");
}

// Rolls every file back to what its last fsync left on the disk. Under mu.
void LoseUnsynced() {
    for (auto& [ino, u] : g.unsynced) {
        struct stat st;
        const bool timed = fstat(u.fd, &st) == 0;
        if (ftruncate(u.fd, static_cast<off_t>(u.zeroFrom)) != 0 ||
            ftruncate(u.fd, static_cast<off_t>(u.length)) != 0) {
            std::fprintf(stderr, "faultfs: cannot roll back inode %lu\n", static_cast<unsigned long>(ino));
        }
        for (auto it = u.covered.rbegin(); it != u.covered.rend(); ++it) {
            if (it->first >= u.zeroFrom) continue;
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(it->second.size(), u.zeroFrom - it->first));
            if (pwrite(u.fd, it->second.data(), n, static_cast<off_t>(it->first)) < 0) {
                std::fprintf(stderr, "faultfs: cannot roll back inode %lu\n", static_cast<unsigned long>(ino));
            }
        }
        if (timed) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(u.fd, times);
        }
        close(u.fd);
    }
    g.unsynced.clear();
}

std::uint64_t UnsyncedBytes() {
    std::uint64_t n = 0;
    for (const auto& entry : g.unsynced) n += entry.second.bytes;
    return n;
}

// One changing call for the replay tool, data after its line. Under mu.
void Record(const std::string& line, const void* data = nullptr, std::size_t size = 0) {
    if (g.record == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), g.record);
    std::fputc('\n', g.record);
    if (size > 0) std::fwrite(data, 1, size, g.record);
}

std::string RecPath(const char* path) { return path ? std::string(path) : std::string("-"); }

// --- devices that keep other than what they took (all under mu) ------------

// What the device keeps of bytes it took at `at` (counted from the mount):
// a counterfeit's zeros past its real size, a flipped bit in every Kth block.
void Spoil(std::string& data, std::uint64_t at) {
    if (g.counterfeitBytes != 0) {
        const std::uint64_t q = at - g.counterfeitFrom;
        if (q + data.size() > g.counterfeitBytes) {
            const std::size_t from = q >= g.counterfeitBytes ? 0 : static_cast<std::size_t>(g.counterfeitBytes - q);
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(from), data.end(), '\0');
            g.zeroed += data.size() - from;
        }
    }
    if (g.flipEvery != 0) {
        const std::uint64_t q = at - g.flipFrom;
        // The first byte of blocks K-1, 2K-1, ... (0-based) from the command.
        std::uint64_t block = (q + kFlipBlock - 1) / kFlipBlock;
        block += (g.flipEvery - 1 - block % g.flipEvery) % g.flipEvery;
        for (; block * kFlipBlock < q + data.size(); block += g.flipEvery) {
            data[static_cast<std::size_t>(block * kFlipBlock - q)] ^= 1;
            ++g.flipped;
        }
    }
}

// Drops what the wrap's log says of the physical bytes [p, p+n).
void Unmap(std::uint64_t p, std::uint64_t n) {
    auto it = g.extents.lower_bound(p);
    if (it != g.extents.begin()) --it;  // it may start before p
    while (it != g.extents.end() && it->first < p + n) {
        const std::uint64_t start = it->first, end = start + it->second.length;
        const Extent e = it->second;
        if (end <= p) {
            ++it;
            continue;
        }
        it = g.extents.erase(it);
        if (start < p) g.extents[start] = {p - start, e.ino, e.offset};
        if (end > p + n) g.extents[p + n] = {end - (p + n), e.ino, e.offset + (p + n - start)};
    }
}

// The file's bytes [off, off+n) live elsewhere now (written again, or cut off).
void Forget(ino_t ino, std::uint64_t off, std::uint64_t n) {
    const std::uint64_t end = n > UINT64_MAX - off ? UINT64_MAX : off + n;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gone;
    for (const auto& [p, e] : g.extents) {
        if (e.ino != ino) continue;
        const std::uint64_t a = std::max(off, e.offset), b = std::min(end, e.offset + e.length);
        if (a < b) gone.emplace_back(p + (a - e.offset), b - a);
    }
    for (const auto& [p, len] : gone) Unmap(p, len);
}

// A file deleted, or replaced by a rename: nothing of it is left to damage.
void DropFile(ino_t ino) {
    if (g.extentPaths.erase(ino) == 0) return;
    for (auto it = g.extents.begin(); it != g.extents.end();) {
        it = it->second.ino == ino ? g.extents.erase(it) : std::next(it);
    }
}

// Follows a rename (of a file or a folder) in the log's paths.
void FollowRename(const std::string& from, const std::string& to, bool exchange) {
    const auto moved = [](const std::string& path, const std::string& a, const std::string& b, std::string& out) {
        if (path == a) {
            out = b;
            return true;
        }
        if (path.size() > a.size() && path.compare(0, a.size(), a) == 0 && path[a.size()] == '/') {
            out = b + path.substr(a.size());
            return true;
        }
        return false;
    };
    for (auto& entry : g.extentPaths) {
        std::string out;
        if (moved(entry.second, from, to, out) || (exchange && moved(entry.second, to, from, out))) {
            entry.second = out;
        }
    }
}

// Bytes that wrapped onto the physical bytes [p, p+n): written over whatever
// earlier file data the log has there, each file's length and times kept.
void Overwrite(std::uint64_t p, const char* data, std::uint64_t n) {
    std::vector<std::pair<std::uint64_t, Extent>> hit;  // physical start, piece
    auto it = g.extents.lower_bound(p);
    if (it != g.extents.begin()) --it;
    for (; it != g.extents.end() && it->first < p + n; ++it) {
        const std::uint64_t a = std::max(p, it->first), b = std::min(p + n, it->first + it->second.length);
        if (a < b) hit.push_back({a, {b - a, it->second.ino, it->second.offset + (a - it->first)}});
    }
    for (const auto& [a, piece] : hit) {
        const auto path = g.extentPaths.find(piece.ino);
        if (path == g.extentPaths.end()) continue;
        const int fd = openat(g.backing, path->second.c_str(), O_WRONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_ino == piece.ino && piece.offset < static_cast<std::uint64_t>(st.st_size)) {
            const std::size_t len = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.length, static_cast<std::uint64_t>(st.st_size) - piece.offset));
            const ssize_t done = pwrite(fd, data + (a - p), len, static_cast<off_t>(piece.offset));
            if (done > 0) g.overwritten += static_cast<std::uint64_t>(done);
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            futimens(fd, times);
        }
        close(fd);
    }
}

// The wrap: bytes a file took at `at` (counted from the mount) land at that
// position modulo the device's real size, over what was stored there.
void Wrap(ino_t ino, const char* path, std::uint64_t off, const char* data, std::uint64_t n, std::uint64_t at) {
    if (path) g.extentPaths[ino] = Rel(path);
    const std::uint64_t q = at - g.wrapFrom;
    for (std::uint64_t done = 0; done < n;) {
        const std::uint64_t k = q + done, p = k % g.wrapBytes;
        const std::uint64_t len = std::min(n - done, g.wrapBytes - p);
        Forget(ino, off + done, len);
        if (k >= g.wrapBytes) Overwrite(p, data + done, len);
        Unmap(p, len);
        auto before = g.extents.lower_bound(p);
        bool joined = false;
        if (before != g.extents.begin()) {
            Extent& e = (--before)->second;
            if (before->first + e.length == p && e.ino == ino && e.offset + e.length == off + done) {
                e.length += len;  // goes on where the last run ended
                joined = true;
            }
        }
        if (!joined) g.extents[p] = {len, ino, off + done};
        done += len;
    }
}

// One call: counted, maybe failed, delayed or stalled, then logged by its
// destructor with its result.
class Call {
public:
    Call(Kind kind, const char* path, const char* path2 = nullptr, std::uint64_t size = 0,
         std::uint64_t offset = 0)
        : kind_(kind), path_(path ? path : ""), path2_(path2 ? path2 : ""), size_(size),
          offset_(offset), start_(NowNs()) {}
    ~Call() {
        if (g.log == nullptr) return;
        const std::uint64_t end = NowNs();
        std::lock_guard<std::mutex> lock(g.logMu);
        std::fprintf(g.log, "%llu %llu %s %s%s%s size=%llu off=%llu result=%d\n",
                     static_cast<unsigned long long>(start_), static_cast<unsigned long long>(end),
                     kKindNames[kind_], path_.empty() ? "-" : path_.c_str(), path2_.empty() ? "" : " ",
                     path2_.c_str(), static_cast<unsigned long long>(size_),
                     static_cast<unsigned long long>(offset_), result_);
        std::fflush(g.log);
    }

    // 0 to go on, else the -errno the call answers with.
    int Begin() {
        std::uint64_t delay = 0;
        bool stall = false;
        {
            std::lock_guard<std::mutex> lock(g.mu);
            const std::uint64_t n = ++g.calls;
            const bool changes = Changes(kind_);
            if (changes) ++g.changes;
            if (changes && g.pullAtChange != 0 && g.changes >= g.pullAtChange && g.state == kOk) {
                g.pullAtChange = 0;
                g.pullAt = n;
            }
            if (g.cutAt != 0 && n >= g.cutAt && g.state == kOk) {
                g.cutAt = 0;
                g.state = kCut;
                LoseUnsynced();
            }
            if (g.pullAt != 0 && n >= g.pullAt && g.state == kOk) {
                g.pullAt = 0;
                g.state = kPulled;
                g.pullError = g.pullAtError;
                LoseUnsynced();
            }
            if (g.state == kCut) return End(-EIO);
            if (g.state == kPulled) return End(-g.pullError);
            const std::string name = BaseName(path_.c_str());
            for (FailRule& rule : g.fails) {
                if (rule.kind != kind_ || size_ < rule.minSize) continue;
                if (rule.glob.empty() ? ++rule.seen == rule.nth
                                      : fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) {
                    return End(-rule.error);
                }
            }
            delay = g.delayUs[kind_];
            for (const StallRule& rule : g.stalls) {
                if (rule.kind == kind_ && fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) stall = true;
            }
        }
        if (delay && !Pause(Clock::now() + std::chrono::microseconds(delay))) return End(-EINTR);
        if (stall && !Stall(name())) return End(-EINTR);
        return 0;
    }

    int End(int result) {
        result_ = result;
        return result;
    }

private:
    std::string name() const { return BaseName(path_.c_str()); }

    static void Unlock(void*) {
        --g.stalled;
        pthread_mutex_unlock(&g.stallMu);
    }

    // Waits until a release names this call or its caller takes it back
    // (false); a cancelled thread (unmount) leaves the lock free.
    bool Stall(const std::string& name) {
        bool taken = false;
        pthread_mutex_lock(&g.stallMu);
        ++g.stalled;
        pthread_cleanup_push(Unlock, nullptr);
        for (;;) {
            bool still = false;
            {
                std::lock_guard<std::mutex> lock(g.mu);
                for (const StallRule& rule : g.stalls) {
                    if (rule.kind == kind_ && fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0) {
                        still = true;
                    }
                }
            }
            // At unmount libfuse waits for every call: this one ends too.
            taken = fuse_interrupted();
            if (!still || taken || fuse_session_exited(fuse_get_session(g.self))) break;
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 50'000'000;
            if (until.tv_nsec >= 1'000'000'000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1'000'000'000;
            }
            pthread_cond_timedwait(&g.stallCv, &g.stallMu, &until);
        }
        pthread_cleanup_pop(1);
        return !taken;
    }

    Kind kind_;
    std::string path_, path2_;
    std::uint64_t size_, offset_;
    std::uint64_t start_;
    int result_ = 0;
};

// A file's length, for the size>=N of a fail rule on calls that carry none.
std::uint64_t LengthOf(const char* path, const fuse_file_info* fi) {
    struct stat st;
    if (fi && fi->fh != kControlFh ? fstat(static_cast<int>(fi->fh), &st) == 0
                                   : path && fstatat(g.backing, Rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return static_cast<std::uint64_t>(st.st_size);
    }
    return 0;
}

int Errno(Call& call, int rc) { return call.End(rc < 0 ? -errno : 0); }

std::string Status() {
    // Never both locks at once: a stalled call takes stallMu, then mu.
    pthread_mutex_lock(&g.stallMu);
    const int stalled = g.stalled;
    pthread_mutex_unlock(&g.stallMu);
    std::lock_guard<std::mutex> lock(g.mu);
    std::ostringstream out;
    out << "state " << (g.state == kOk ? "ok" : g.state == kCut ? "cut" : "pulled") << "\n";
    out << "calls " << g.calls << "\n";
    out << "changes " << g.changes << "\n";
    out << "stalled " << stalled << "\n";
    out << "unsynced " << UnsyncedBytes() << "\n";
    out << "written " << g.deviceBytes << "\n";
    out << "zeroed " << g.zeroed << "\n";
    out << "flipped " << g.flipped << "\n";
    out << "overwritten " << g.overwritten << "\n";
    return out.str();
}

void WakeStalled() {
    pthread_mutex_lock(&g.stallMu);
    pthread_cond_broadcast(&g.stallCv);
    pthread_mutex_unlock(&g.stallMu);
}

// One command line; 0 or -EINVAL.
int Command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) return 0;
    const auto number = [](const std::string& s, std::uint64_t& n) {
        char* end = nullptr;
        if (s.empty() || s[0] < '0' || s[0] > '9') return false;  // strtoull takes "-1"
        n = std::strtoull(s.c_str(), &end, 10);
        return *end == '\0';
    };
    const auto rate = [](const std::string& s, double& r) {
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (end == s.c_str() || *end != '\0' || !(v >= 0)) return false;
        r = v;
        return true;
    };
    std::lock_guard<std::mutex> lock(g.mu);
    const std::string& c = w[0];
    std::uint64_t n = 0;
    if (c == "cut" && w.size() == 1) {
        g.state = kCut;
        LoseUnsynced();
    } else if (c == "pull" && w.size() <= 2) {
        const int e = w.size() == 2 ? ErrnoOf(w[1]) : EIO;
        if (e < 0) return -EINVAL;
        if (g.state == kOk) {
            g.state = kPulled;
            g.pullError = e;
            LoseUnsynced();
        }
    } else if (c == "back" && w.size() == 1) {
        if (g.state == kCut) return -EIO;  // until the next mount
        if (g.state == kPulled) g.state = kOk;
        g.pullAt = g.pullAtChange = 0;
    } else if (c == "cut-at" && w.size() == 2 && number(w[1], n)) {
        g.cutAt = n;
    } else if ((c == "pull-at" || c == "pull-at-change") && (w.size() == 2 || w.size() == 3) &&
               number(w[1], n)) {
        const int e = w.size() == 3 ? ErrnoOf(w[2]) : EIO;
        if (e < 0) return -EINVAL;
        (c == "pull-at" ? g.pullAt : g.pullAtChange) = n;
        g.pullAtError = e;
    } else if (c == "delay" && w.size() == 3 && number(w[2], n)) {
        if (w[1] == "all") {
            for (auto& d : g.delayUs) d = n;
        } else if (KindOf(w[1]) >= 0) {
            g.delayUs[KindOf(w[1])] = n;
        } else {
            return -EINVAL;
        }
    } else if (c == "rate" && w.size() == 2) {
        g.rateMBs = std::atof(w[1].c_str());
    } else if (c == "read-rate" && w.size() == 2 && rate(w[1], g.readRateMBs)) {
    } else if (c == "counterfeit" && w.size() == 2 && number(w[1], n) && n <= UINT64_MAX / kMiB) {
        g.counterfeitBytes = n * kMiB;
        g.counterfeitFrom = g.deviceBytes;
    } else if (c == "wrap" && w.size() == 2 && number(w[1], n) && n <= UINT64_MAX / kMiB) {
        g.wrapBytes = n * kMiB;
        g.wrapFrom = g.deviceBytes;
        g.extents.clear();
        g.extentPaths.clear();
    } else if (c == "bitflip" && w.size() == 2 && number(w[1], n)) {
        g.flipEvery = n;
        g.flipFrom = g.deviceBytes;
    } else if (c == "flush" && w.size() == 3) {
        g.flushFixedMs = std::atof(w[1].c_str());
        g.flushMsPerMB = std::atof(w[2].c_str());
    } else if (c == "stall" && w.size() == 3 && KindOf(w[1]) >= 0) {
        g.stalls.push_back({KindOf(w[1]), w[2]});
    } else if (c == "release" && w.size() == 2 && w[1] == "all") {
        g.stalls.clear();
    } else if (c == "release" && w.size() == 3 && KindOf(w[1]) >= 0) {
        const int k = KindOf(w[1]);
        g.stalls.erase(std::remove_if(g.stalls.begin(), g.stalls.end(),
                                      [&](const StallRule& r) { return r.kind == k && r.glob == w[2]; }),
                       g.stalls.end());
    } else if (c == "fail" && (w.size() == 4 || w.size() == 5) && KindOf(w[1]) >= 0) {
        FailRule rule{KindOf(w[1]), w[2], 0, 0, ErrnoOf(w[3]), 0};
        if (rule.error < 0) return -EINVAL;
        if (w[2].size() > 1 && w[2][0] == '#') {
            if (!number(w[2].substr(1), rule.nth) || rule.nth == 0) return -EINVAL;
            rule.glob.clear();
        }
        if (w.size() == 5) {
            if (w[4].rfind("size>=", 0) != 0 || !number(w[4].substr(6), rule.minSize)) return -EINVAL;
        }
        g.fails.push_back(rule);
    } else if (c == "enospc-after" && w.size() == 2 && number(w[1], n)) {
        g.enospcAfter = n;
        g.written = 0;
    } else if (c == "timestep" && w.size() == 2 && number(w[1], n)) {
        g.timeStepNs = n * 1'000'000;
    } else if (c == "clear" && w.size() == 1) {
        for (auto& d : g.delayUs) d = 0;
        g.rateMBs = 0;
        g.flushFixedMs = g.flushMsPerMB = 0;
        g.stalls.clear();
        g.fails.clear();
        g.enospcAfter = 0;
        g.timeStepNs = 0;
        g.readRateMBs = 0;
        g.counterfeitBytes = g.flipEvery = g.wrapBytes = 0;
        g.extents.clear();
        g.extentPaths.clear();
    } else if (c == "record" && w.size() == 2) {
        if (g.record) std::fclose(g.record);
        g.record = nullptr;
        if (w[1] != "off") {
            g.record = std::fopen(w[1].c_str(), "wb");
            if (g.record == nullptr) return -errno;
        }
    } else {
        return -EINVAL;
    }
    return 0;
}

// --- the file system -------------------------------------------------------

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    // Every call must reach us: no kernel caches of data or attributes.
    // A read of file data through any descriptor, even one opened before
    // the write, must see what the device kept (--page-cache lifts it).
    cfg->use_ino = 1;
    cfg->direct_io = g.pageCache ? 0 : 1;
    cfg->kernel_cache = 0;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    // A process that ends takes back its waiting calls: libfuse then signals
    // the thread serving one (SIGUSR1, caught in main), and Pause sees it.
    cfg->intr = 1;
    cfg->hard_remove = 1;  // no .fuse_hidden files in the backing folder
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    g.self = fuse_get_context()->fuse;
    return nullptr;
}

bool IsControl(const char* path) { return path && std::strcmp(path, kControlPath) == 0; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (IsControl(path)) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = S_IFREG | 0666;
        st->st_nlink = 1;
        st->st_ino = 1;
        return 0;
    }
    Call call(kGetattr, path);
    if (int rc = call.Begin()) return rc;
    if (fi && fi->fh != kControlFh) return Errno(call, fstat(static_cast<int>(fi->fh), st));
    return Errno(call, fstatat(g.backing, Rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, fuse_file_info* fi) {
    if (IsControl(path)) {
        fi->fh = kControlFh;
        fi->direct_io = 1;
        return 0;
    }
    Call call(kOpen, path);
    if (int rc = call.Begin()) return rc;
    const int fd = openat(g.backing, Rel(path).c_str(), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return call.End(-errno);
    if (fi->flags & O_TRUNC) {
        std::lock_guard<std::mutex> lock(g.mu);
        struct stat st;
        if (fstat(fd, &st) == 0) {
            auto it = g.unsynced.find(st.st_ino);
            if (it != g.unsynced.end()) it->second.zeroFrom = it->second.length = 0;
            Forget(st.st_ino, 0, UINT64_MAX);
            Record("T " + std::to_string(st.st_ino) + " 0 " + RecPath(path));
        }
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = !g.pageCache;
    fi->keep_cache = g.keepCache;
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    Call call(kCreate, path);
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    const int fd = openat(g.backing, Rel(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0) return call.End(-errno);
    struct stat st;
    fstat(fd, &st);
    Record("C " + std::to_string(st.st_ino) + " " + RecPath(path));
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = !g.pageCache;
    fi->keep_cache = g.keepCache;
    return 0;
}

int Read(const char* path, char* buf, size_t size, off_t off, fuse_file_info* fi) {
    if (fi->fh == kControlFh) {
        const std::string text = Status();
        if (static_cast<std::size_t>(off) >= text.size()) return 0;
        const std::size_t n = std::min(size, text.size() - static_cast<std::size_t>(off));
        std::memcpy(buf, text.data() + off, n);
        return static_cast<int>(n);
    }
    Call call(kRead, path, nullptr, size, static_cast<std::uint64_t>(off));
    if (int rc = call.Begin()) return rc;
    const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
    if (n < 0) return call.End(-errno);
    Clock::time_point until;
    {
        // One transfer at a time: a read waits for earlier writes and reads.
        std::lock_guard<std::mutex> lock(g.mu);
        if (g.readRateMBs > 0) {
            g.deviceFree = std::max(g.deviceFree, Clock::now()) +
                           std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(n) / g.readRateMBs));
            until = g.deviceFree;
        }
    }
    if (until != Clock::time_point() && !Pause(until)) return call.End(-EINTR);
    return call.End(static_cast<int>(n));
}

// What a flush of the whole volume costs (syncfs, or FlushFileBuffers on the
// volume): the device's latency once, plus every byte not yet flushed at the
// flush rate. After it every file is durable. Not recorded for replay.
int SyncAll() {
    std::unique_lock<std::mutex> flushing(g.flushMu, std::defer_lock);
    while (!flushing.try_lock()) {
        if (!Pause(Clock::now() + std::chrono::milliseconds(5))) return -EINTR;
    }
    double ms = 0;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        ms = g.flushFixedMs + g.flushMsPerMB * static_cast<double>(UnsyncedBytes()) / (1 << 20);
    }
    if (ms > 0 && !Pause(Clock::now() + std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)))) {
        return -EINTR;
    }
    std::lock_guard<std::mutex> lock(g.mu);
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    for (auto& entry : g.unsynced) close(entry.second.fd);
    g.unsynced.clear();
    return 0;
}

int Write(const char* path, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
    if (fi->fh == kControlFh) {
        std::string text(buf, size);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (int rc = line == "sync" ? SyncAll() : Command(line)) return rc;
        }
        WakeStalled();
        return static_cast<int>(size);
    }
    Call call(kWrite, path, nullptr, size, static_cast<std::uint64_t>(off));
    if (int rc = call.Begin()) return rc;
    const int fd = static_cast<int>(fi->fh);
    Clock::time_point until;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        if (g.enospcAfter != 0 && g.written + size > g.enospcAfter) return call.End(-ENOSPC);
        g.written += size;
        if (g.rateMBs > 0) {
            g.deviceFree = std::max(g.deviceFree, Clock::now()) +
                           std::chrono::microseconds(static_cast<std::int64_t>(size / g.rateMBs));
            until = g.deviceFree;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) return call.End(-errno);
        auto it = g.unsynced.find(st.st_ino);
        if (it == g.unsynced.end()) {
            Unsynced u;
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            u.fd = open(self.c_str(), O_RDWR);
            if (u.fd < 0) return call.End(-errno);
            u.zeroFrom = u.length = static_cast<std::uint64_t>(st.st_size);
            it = g.unsynced.emplace(st.st_ino, std::move(u)).first;
        }
        Unsynced& u = it->second;
        const std::uint64_t from = static_cast<std::uint64_t>(off);
        if (from < u.zeroFrom) {
            std::string old(static_cast<std::size_t>(std::min<std::uint64_t>(size, u.zeroFrom - from)), '\0');
            const ssize_t got = pread(u.fd, old.data(), old.size(), off);
            old.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            if (!old.empty()) u.covered.emplace_back(from, std::move(old));
        }
        u.bytes += size;
        const std::uint64_t at = g.deviceBytes;
        g.deviceBytes += size;
        const char* kept = buf;
        std::string spoilt;
        if (g.counterfeitBytes != 0 || g.flipEvery != 0) {
            spoilt.assign(buf, size);
            Spoil(spoilt, at);
            kept = spoilt.data();
        }
        const ssize_t n = pwrite(fd, kept, size, off);
        if (n < 0) return call.End(-errno);
        // The record keeps the program's calls as made, not the damage.
        Record("W " + std::to_string(st.st_ino) + " " + std::to_string(off) + " " + std::to_string(n) +
                   " " + RecPath(path),
               buf, static_cast<std::size_t>(n));
        if (g.wrapBytes != 0) {
            Wrap(st.st_ino, path, static_cast<std::uint64_t>(off), kept, static_cast<std::uint64_t>(n), at);
        }
        call.End(static_cast<int>(n));
    }
    if (until != Clock::time_point()) Pause(until);
    return call.End(static_cast<int>(size));
}

int Fsync(const char* path, int, fuse_file_info* fi) {
    if (fi->fh == kControlFh) return 0;
    Call call(kFsync, path, nullptr, LengthOf(path, fi));
    if (int rc = call.Begin()) return rc;
    // A device flushes one file at a time.
    std::unique_lock<std::mutex> flushing(g.flushMu, std::defer_lock);
    while (!flushing.try_lock()) {
        if (!Pause(Clock::now() + std::chrono::milliseconds(5))) return call.End(-EINTR);
    }
    struct stat st;
    if (fstat(static_cast<int>(fi->fh), &st) != 0) return call.End(-errno);
    double ms = 0;
    {
        std::lock_guard<std::mutex> lock(g.mu);
        auto it = g.unsynced.find(st.st_ino);
        const std::uint64_t bytes = it == g.unsynced.end() ? 0 : it->second.bytes;
        ms = g.flushFixedMs + g.flushMsPerMB * static_cast<double>(bytes) / (1 << 20);
    }
    if (ms > 0 && !Pause(Clock::now() + std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000)))) {
        return call.End(-EINTR);  // taken back: nothing reached the disk
    }
    std::lock_guard<std::mutex> lock(g.mu);
    // A cut or pull while it flushed: the flush did not make it.
    if (g.state != kOk) return call.End(g.state == kCut ? -EIO : -g.pullError);
    auto it = g.unsynced.find(st.st_ino);
    if (it != g.unsynced.end()) {
        close(it->second.fd);
        g.unsynced.erase(it);
    }
    Record("S " + std::to_string(st.st_ino) + " " + RecPath(path));
    return 0;
}

// close() of a descriptor: the kernel reports a close's error only from
// flush (release answers nobody), so the release kind is counted, failed
// and stalled here.
int Flush(const char* path, fuse_file_info* fi) {
    if (fi->fh == kControlFh) return 0;
    Call call(kRelease, path, nullptr, LengthOf(path, fi));
    return call.Begin();
}

int Release(const char*, fuse_file_info* fi) {
    if (fi->fh != kControlFh) close(static_cast<int>(fi->fh));
    return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
    Call call(kRename, from, to, LengthOf(from, nullptr));
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    struct stat replaced, moving;
    const bool replaces = !(flags & RENAME_EXCHANGE) && !g.extentPaths.empty() &&
                          fstatat(g.backing, Rel(to).c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                          fstatat(g.backing, Rel(from).c_str(), &moving, AT_SYMLINK_NOFOLLOW) == 0 &&
                          replaced.st_ino != moving.st_ino;
    if (renameat2(g.backing, Rel(from).c_str(), g.backing, Rel(to).c_str(), flags) != 0) {
        return call.End(-errno);
    }
    if (!g.extentPaths.empty()) {
        if (replaces && S_ISREG(replaced.st_mode) && replaced.st_nlink <= 1) DropFile(replaced.st_ino);
        FollowRename(Rel(from), Rel(to), flags & RENAME_EXCHANGE);
    }
    Record("R " + std::to_string(flags) + " " + std::string(from) + "\t" + std::string(to));
    return 0;
}

int Unlink(const char* path) {
    Call call(kUnlink, path, nullptr, LengthOf(path, nullptr));
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    struct stat st;
    const bool known = !g.extentPaths.empty() && fstatat(g.backing, Rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (unlinkat(g.backing, Rel(path).c_str(), 0) != 0) return call.End(-errno);
    if (known && st.st_nlink <= 1) DropFile(st.st_ino);
    Record("U " + std::string(path));
    return 0;
}

int Mkdir(const char* path, mode_t mode) {
    Call call(kMkdir, path);
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    if (mkdirat(g.backing, Rel(path).c_str(), mode) != 0) return call.End(-errno);
    Record("D " + std::string(path));
    return 0;
}

int Rmdir(const char* path) {
    Call call(kRmdir, path);
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    if (unlinkat(g.backing, Rel(path).c_str(), AT_REMOVEDIR) != 0) return call.End(-errno);
    Record("X " + std::string(path));
    return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    Call call(kTruncate, path, nullptr, static_cast<std::uint64_t>(size));
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    int fd = fi ? static_cast<int>(fi->fh) : openat(g.backing, Rel(path).c_str(), O_WRONLY);
    if (fd < 0) return call.End(-errno);
    struct stat st;
    int rc = fstat(fd, &st) == 0 && ftruncate(fd, size) == 0 ? 0 : -errno;
    if (rc == 0) {
        // Durable at once: the disk's length follows, what it held stays.
        auto it = g.unsynced.find(st.st_ino);
        if (it != g.unsynced.end()) {
            Unsynced& u = it->second;
            const std::uint64_t n = static_cast<std::uint64_t>(size);
            if (n < u.length) u.zeroFrom = std::min(u.zeroFrom, n);
            u.length = n;
        }
        Forget(st.st_ino, static_cast<std::uint64_t>(size), UINT64_MAX);
        Record("T " + std::to_string(st.st_ino) + " " + std::to_string(size) + " " + RecPath(path));
    }
    if (!fi) close(fd);
    return call.End(rc);
}

int Utimens(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
    Call call(kUtimens, path, nullptr, LengthOf(path, fi));
    if (int rc = call.Begin()) return rc;
    std::lock_guard<std::mutex> lock(g.mu);
    struct timespec kept[2] = {tv[0], tv[1]};
    if (g.timeStepNs > 0) {
        for (struct timespec& t : kept) {
            if (t.tv_nsec == UTIME_OMIT || t.tv_nsec == UTIME_NOW) continue;
            const std::uint64_t ns = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
                                     static_cast<std::uint64_t>(t.tv_nsec);
            const std::uint64_t truncated = ns - ns % g.timeStepNs;
            t.tv_sec = static_cast<time_t>(truncated / 1'000'000'000u);
            t.tv_nsec = static_cast<long>(truncated % 1'000'000'000u);
        }
    }
    const int rc = fi ? futimens(static_cast<int>(fi->fh), kept)
                      : utimensat(g.backing, Rel(path).c_str(), kept, AT_SYMLINK_NOFOLLOW);
    if (rc != 0) return call.End(-errno);
    if (tv[1].tv_nsec != UTIME_OMIT) {
        struct stat st;
        if ((fi ? fstat(static_cast<int>(fi->fh), &st)
                : fstatat(g.backing, Rel(path).c_str(), &st, AT_SYMLINK_NOFOLLOW)) == 0) {
            Record("M " + std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                   std::to_string(st.st_mtim.tv_nsec) + " " + RecPath(path));
        }
    }
    return 0;
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    Call call(kChmod, path);
    if (int rc = call.Begin()) return rc;
    const int rc = fi ? fchmod(static_cast<int>(fi->fh), mode) : fchmodat(g.backing, Rel(path).c_str(), mode, 0);
    return Errno(call, rc);
}

int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    const int rc = fi ? fchown(static_cast<int>(fi->fh), uid, gid)
                      : fchownat(g.backing, Rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    Call call(kReaddir, path);
    if (int rc = call.Begin()) return rc;
    const int fd = openat(g.backing, Rel(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return call.End(-errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return call.End(-errno);
    }
    while (dirent* e = readdir(dir)) {
        struct stat st = {};
        st.st_ino = e->d_ino;
        st.st_mode = static_cast<mode_t>(e->d_type) << 12;
        fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    closedir(dir);
    return 0;
}

int Statfs(const char*, struct statvfs* st) {
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    return fstatvfs(g.backing, st) == 0 ? 0 : -errno;
}

int Access(const char* path, int mask) {
    if (IsControl(path)) return 0;
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    return faccessat(g.backing, Rel(path).c_str(), mask, 0) == 0 ? 0 : -errno;
}

// Extended attributes carry Wine's hidden and system bits.
int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    const std::string p = "/proc/self/fd/" + std::to_string(g.backing) + "/" + Rel(path);
    return lsetxattr(p.c_str(), name, value, size, flags) == 0 ? 0 : -errno;
}

int GetXattr(const char* path, const char* name, char* value, size_t size) {
    if (IsControl(path)) return -ENODATA;
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    const std::string p = "/proc/self/fd/" + std::to_string(g.backing) + "/" + Rel(path);
    const ssize_t n = lgetxattr(p.c_str(), name, value, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int ListXattr(const char* path, char* list, size_t size) {
    if (IsControl(path)) return 0;
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    const std::string p = "/proc/self/fd/" + std::to_string(g.backing) + "/" + Rel(path);
    const ssize_t n = llistxattr(p.c_str(), list, size);
    return n < 0 ? -errno : static_cast<int>(n);
}

int RemoveXattr(const char* path, const char* name) {
    if (g.state != kOk) return g.state == kCut ? -EIO : -g.pullError;
    const std::string p = "/proc/self/fd/" + std::to_string(g.backing) + "/" + Rel(path);
    return lremovexattr(p.c_str(), name) == 0 ? 0 : -errno;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction wake = {};
    wake.sa_handler = [](int) {};  // only to end a wait early
    sigaction(SIGUSR1, &wake, nullptr);
    std::vector<char*> args = {argv[0]};
    std::vector<char*> positional;
    bool foreground = false;
    const char* logPath = nullptr;
    std::vector<std::string> commands;  // the device models it mounts with
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (arg == "-f") {
            foreground = true;
        } else if ((arg == "--counterfeit" || arg == "--wrap" || arg == "--bitflip" || arg == "--read-rate") &&
                   i + 1 < argc) {
            commands.push_back(arg.substr(2) + " " + argv[++i]);
        } else if (arg == "--page-cache") {
            g.pageCache = true;
        } else if (arg == "--keep-cache") {
            g.pageCache = g.keepCache = true;
        } else if (arg.rfind("--", 0) == 0) {
            usable = false;
        } else {
            positional.push_back(argv[i]);
        }
    }
    for (const std::string& command : commands) {
        if (Command(command) != 0) usable = false;
    }
    if (!usable || positional.size() != 2) {
        std::fprintf(stderr,
                     "usage: faultfs [--log FILE] [-f] [--counterfeit MiB] [--wrap MiB] [--bitflip K]\n"
                     "               [--read-rate MB/s] [--page-cache | --keep-cache] <backing> <mountpoint>\n");
        return 2;
    }
    char* backing = realpath(positional[0], nullptr);
    g.backing = backing ? open(backing, O_RDONLY | O_DIRECTORY) : -1;
    if (g.backing < 0) {
        std::fprintf(stderr, "faultfs: cannot open %s\n", positional[0]);
        return 1;
    }
    if (logPath) {
        g.log = std::fopen(logPath, "a");
        if (g.log == nullptr) {
            std::fprintf(stderr, "faultfs: cannot write %s\n", logPath);
            return 1;
        }
    }
    static fuse_operations ops = {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.fsync = Fsync;
    ops.flush = Flush;
    ops.release = Release;
    ops.rename = Rename;
    ops.unlink = Unlink;
    ops.mkdir = Mkdir;
    ops.rmdir = Rmdir;
    ops.truncate = Truncate;
    ops.utimens = Utimens;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.readdir = ReadDir;
    ops.statfs = Statfs;
    ops.access = Access;
    ops.setxattr = SetXattr;
    ops.getxattr = GetXattr;
    ops.listxattr = ListXattr;
    ops.removexattr = RemoveXattr;
    static char dashO[] = "-o";
    static char options[] = "fsname=faultfs,subtype=faultfs";
    args.push_back(dashO);
    args.push_back(options);
    fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());
    fuse* fs = fuse_new(&fargs, &ops, sizeof ops, nullptr);
    if (fs == nullptr) return 1;
    if (fuse_mount(fs, positional[1]) != 0) {
        fuse_destroy(fs);
        return 1;
    }
    fuse_daemonize(foreground ? 1 : 0);
    fuse_session* session = fuse_get_session(fs);
    fuse_set_signal_handlers(session);
    // Every stalled call holds a thread: the control file must still find one.
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 256);
    const int rc = fuse_loop_mt(fs, loop);
    fuse_loop_cfg_destroy(loop);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    return rc == 0 ? 0 : 1;
}
