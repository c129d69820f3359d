// replay: the crash states of a run that faultfs recorded ("record FILE"),
// the way ALICE and CrashMonkey build them: the record's calls replayed from
// the starting state, a prefix at a time, keeping of each file only what its
// last fsync made durable; metadata counts at once.
//
//   replay manifest <record> <start-root> <folder> [out-file]
//     For each prefix of 0..n calls, "state <i> <call>" then one line per
//     file of <folder> (relative to the mount's root, one level):
//     name, length, digest, mtime in ns since 1970 (0: never set), by tabs.
//     The digest is FNV-1a over 64-bit little-endian words, the last one
//     padded with zeros.
//   replay build <record> <start-root> <folder> <i> <out-folder>
//     Writes the files of <folder> after i calls into <out-folder>.
// --done FILE, before the rest, writes the exit code to FILE at the end: a
// caller under Wine can neither wait for a program of this machine nor
// learn its exit code.
// <start-root> holds what the mount held when the record began (the folders
// the record touches, at least), mirrored under the same relative paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Inode {
    std::string current, durable;
    std::int64_t mtime = 0;
    std::uint64_t digest = 0;
    bool digestValid = false;
};

std::uint64_t Digest(const std::string& bytes) {
    std::uint64_t d = 14695981039346656037ull;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, std::min<std::size_t>(8, bytes.size() - i));
        d = (d ^ word) * 1099511628211ull;
    }
    return d;
}

struct Model {
    std::vector<Inode> inodes;
    std::map<std::string, std::size_t> names;  // "/folder/name" -> inode
    std::map<std::uint64_t, std::size_t> ids;  // recorded inode number -> inode
    std::string startRoot;

    void Load(const std::string& rel) {
        DIR* dir = opendir((startRoot + rel).c_str());
        if (dir == nullptr) return;
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = rel + "/" + name;
            struct stat st;
            if (stat((startRoot + path).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                Load(path);
                continue;
            }
            std::ifstream in(startRoot + path, std::ios::binary);
            Inode node;
            node.current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            node.durable = node.current;
            node.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            inodes.push_back(std::move(node));
            names[path] = inodes.size() - 1;
        }
        closedir(dir);
    }

    // The inode a call names by number, bound by its path on first sight.
    Inode& Node(std::uint64_t ino, const std::string& path) {
        auto it = ids.find(ino);
        if (it != ids.end()) return inodes[it->second];
        auto named = names.find(path);
        if (named != names.end()) {
            ids[ino] = named->second;
            return inodes[named->second];
        }
        inodes.emplace_back();
        ids[ino] = inodes.size() - 1;
        return inodes.back();
    }

    // One call; false when the record is damaged.
    bool Apply(const std::string& line, const char* data, std::size_t size) {
        std::istringstream in(line);
        char op = 0;
        in >> op;
        std::uint64_t ino = 0;
        std::string path;
        if (op == 'C') {
            in >> ino >> path;
            inodes.emplace_back();
            ids[ino] = inodes.size() - 1;
            names[path] = inodes.size() - 1;
        } else if (op == 'W') {
            std::uint64_t off = 0, len = 0;
            in >> ino >> off >> len >> path;
            if (len != size) return false;
            Inode& node = Node(ino, path);
            if (node.current.size() < off + len) node.current.resize(off + len, '\0');
            node.current.replace(off, len, data, len);
        } else if (op == 'S') {
            in >> ino >> path;
            Inode& node = Node(ino, path);
            node.durable = node.current;
            node.digestValid = false;
        } else if (op == 'T') {
            std::uint64_t length = 0;
            in >> ino >> length >> path;
            Inode& node = Node(ino, path);
            node.current.resize(length, '\0');
            node.durable.resize(length, '\0');
            node.digestValid = false;
        } else if (op == 'M') {
            std::int64_t sec = 0, nsec = 0;
            in >> ino >> sec >> nsec >> path;
            Node(ino, path).mtime = sec * 1000000000 + nsec;
        } else if (op == 'R') {
            unsigned flags = 0;
            in >> flags;
            std::string rest;
            std::getline(in, rest);
            const std::size_t tab = rest.find('\t');
            if (tab == std::string::npos) return false;
            const std::string from = rest.substr(1, tab - 1), to = rest.substr(tab + 1);
            auto it = names.find(from);
            if (it == names.end()) return false;
            if (flags & 2) {  // RENAME_EXCHANGE
                std::swap(names[from], names[to]);
            } else {
                names[to] = it->second;
                names.erase(from);
            }
        } else if (op == 'U') {
            in >> path;
            names.erase(path);
        } else if (op != 'D' && op != 'X') {
            return false;
        }
        return true;
    }

    std::vector<std::pair<std::string, std::size_t>> Files(const std::string& folder) const {
        std::vector<std::pair<std::string, std::size_t>> files;
        const std::string prefix = folder + "/";
        for (auto it = names.lower_bound(prefix); it != names.end() && it->first.rfind(prefix, 0) == 0; ++it) {
            const std::string name = it->first.substr(prefix.size());
            if (name.find('/') == std::string::npos) files.emplace_back(name, it->second);
        }
        return files;
    }
};

struct Call {
    std::string line;
    std::size_t data = 0, size = 0;  // where its bytes are in the record
};

bool Parse(const std::string& record, std::vector<Call>& calls) {
    std::size_t at = 0;
    while (at < record.size()) {
        const std::size_t eol = record.find('\n', at);
        if (eol == std::string::npos) return false;
        Call call;
        call.line = record.substr(at, eol - at);
        at = eol + 1;
        if (call.line[0] == 'W') {
            std::istringstream in(call.line);
            char op;
            std::uint64_t ino, off, len;
            in >> op >> ino >> off >> len;
            call.data = at;
            call.size = len;
            at += len;
            if (at > record.size()) return false;
        }
        calls.push_back(std::move(call));
    }
    return true;
}

std::string Folder(std::string folder) {
    if (folder.empty() || folder[0] != '/') folder = "/" + folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

int Main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "manifest" && (argc == 5 || argc == 6)) || (mode == "build" && argc == 7))) {
        std::fprintf(stderr,
                     "usage: replay manifest <record> <start-root> <folder> [out-file]\n"
                     "       replay build <record> <start-root> <folder> <i> <out-folder>\n");
        return 2;
    }
    // A file of its own for the manifest: a caller under Wine has no pipe to us.
    if (mode == "manifest" && argc == 6 && std::freopen(argv[5], "w", stdout) == nullptr) {
        std::fprintf(stderr, "replay: cannot write %s\n", argv[5]);
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Call> calls;
    if (!in.good() && !in.eof()) return 1;
    if (!Parse(record, calls)) {
        std::fprintf(stderr, "replay: %s is cut short or damaged\n", argv[2]);
        return 1;
    }
    Model model;
    model.startRoot = argv[3];
    while (model.startRoot.size() > 1 && model.startRoot.back() == '/') model.startRoot.pop_back();
    model.Load("");
    const std::string folder = Folder(argv[4]);
    const std::size_t last = mode == "build" ? std::strtoull(argv[5], nullptr, 10) : calls.size();
    if (last > calls.size()) {
        std::fprintf(stderr, "replay: the record has %zu calls\n", calls.size());
        return 1;
    }
    for (std::size_t i = 0;; ++i) {
        if (mode == "manifest") {
            std::printf("state %zu %s\n", i, i == 0 ? "start" : calls[i - 1].line.c_str());
            for (const auto& [name, id] : model.Files(folder)) {
                Inode& node = model.inodes[id];
                if (!node.digestValid) {
                    node.digest = Digest(node.durable);
                    node.digestValid = true;
                }
                std::printf("%s\t%zu\t%016llx\t%lld\n", name.c_str(), node.durable.size(),
                            static_cast<unsigned long long>(node.digest), static_cast<long long>(node.mtime));
            }
        }
        if (i == last) break;
        const Call& call = calls[i];
        if (!model.Apply(call.line, record.data() + call.data, call.size)) {
            std::fprintf(stderr, "replay: cannot replay call %zu: %s\n", i, call.line.c_str());
            return 1;
        }
    }
    if (mode == "build") {
        const std::string out = argv[6];
        for (const auto& [name, id] : model.Files(folder)) {
            const Inode& node = model.inodes[id];
            const std::string path = out + "/" + name;
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr || std::fwrite(node.durable.data(), 1, node.durable.size(), f) != node.durable.size()) {
                std::fprintf(stderr, "replay: cannot write %s\n", path.c_str());
                return 1;
            }
            std::fclose(f);
            if (node.mtime != 0) {
                const struct timespec times[2] = {{0, UTIME_OMIT},
                                                  {node.mtime / 1000000000, node.mtime % 1000000000}};
                utimensat(AT_FDCWD, path.c_str(), times, 0);
            }
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--done") == 0) {
        const std::string done = argv[2];
        argv[2] = argv[0];
        const int rc = Main(argc - 2, argv + 2);
        const std::string tmp = done + ".tmp";
        if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%d\n", rc);
            std::fclose(f);
            std::rename(tmp.c_str(), done.c_str());
        }
        return rc;
    }
    return Main(argc, argv);
}
