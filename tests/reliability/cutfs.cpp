// The file calls of the crash child, counted and, at a chosen one, cut off.
//
// The crash child is linked with this file and exports its symbols, so the
// C library's write, pwrite, ftruncate, fsync, fdatasync, open, close,
// rename and unlink calls of the whole process (SQLite's unix file layer and
// Qt's file class included) come here first and then go on to the C
// library. Only the program's database files are watched: files under
// CUTFS_DIR (and its folders bak and bak/auto) whose names start with "Data." or ".Data."
// (the database, its journal, the backup, the kept copies and the temporary
// copies of a backup or restore), and fsync of those folders.
//
// Every change to such a file or folder is one operation: a write, a
// truncate, an fsync or fdatasync of the file, an fsync of the folder, the
// creation of a file, a rename, an unlink. CUTFS_AT=N cuts before the N-th
// operation (counted from 1), so that operation N-1 is the last one done:
//
//   CUTFS_MODE=kill   the process ends there (_exit), as under SIGKILL:
//                     everything written so far is in the files.
//   CUTFS_MODE=power  a power loss. What reached the disk is what was
//                     synced, and of the rest what a disk without a flush
//                     could have kept. The model:
//                     - the data of a file is durable up to its last fsync
//                       or fdatasync; of the writes and truncates after it a
//                       choice survives (CUTFS_SEED picks, per file, one of:
//                       none, all, a prefix, any subset, a prefix and the
//                       next write torn at 512-byte sectors, each sector new,
//                       old, zeros or garbage);
//                     - a folder's entries (creation, rename, unlink) are
//                       durable up to the last fsync of the folder; of the
//                       changes after it a prefix survives, in order. So the
//                       unlink of a rollback journal that commits a
//                       transaction counts only once the folder is synced:
//                       until then the journal may come back.
//                     The files are rewritten to that state and the process
//                     ends (_exit).
//
// Without CUTFS_DIR every call goes straight on. cutfs::operations() is the
// number of operations so far.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/cutfs.h"

namespace {

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using TruncFn = int (*)(int, off_t);
using SyncFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);
using RenameatFn = int (*)(int, const char*, int, const char*);
using UnlinkFn = int (*)(const char*);
using UnlinkatFn = int (*)(int, const char*, int);

struct Real {
    OpenFn open = next<OpenFn>("open");
    OpenFn open64 = next<OpenFn>("open64");
    OpenatFn openat = next<OpenatFn>("openat");
    OpenatFn openat64 = next<OpenatFn>("openat64");
    CloseFn close = next<CloseFn>("close");
    WriteFn write = next<WriteFn>("write");
    PwriteFn pwrite = next<PwriteFn>("pwrite");
    PwriteFn pwrite64 = next<PwriteFn>("pwrite64");
    TruncFn ftruncate = next<TruncFn>("ftruncate");
    TruncFn ftruncate64 = next<TruncFn>("ftruncate64");
    SyncFn fsync = next<SyncFn>("fsync");
    SyncFn fdatasync = next<SyncFn>("fdatasync");
    RenameFn rename = next<RenameFn>("rename");
    RenameatFn renameat = next<RenameatFn>("renameat");
    UnlinkFn unlink = next<UnlinkFn>("unlink");
    UnlinkatFn unlinkat = next<UnlinkatFn>("unlinkat");
};

Real& real() {
    static Real r;
    return r;
}

// One change to a file's data since its last sync.
struct DataOp {
    bool truncate = false;
    int64_t offset = 0;  // or the new size
    std::string bytes;
};

struct Inode {
    std::string durable;  // the data as synced
    std::vector<DataOp> pending;
};

// One change to a folder's entries since its last sync.
struct DirOp {
    enum Kind { Create, Rename, Unlink } kind;
    std::string from, to;  // names in the folder
    int inode = -1;
};

struct Folder {
    std::map<std::string, int> current, durable;  // name → inode
    std::vector<DirOp> pending;
};

struct State {
    std::mutex mutex;
    bool active = false;
    std::string root;     // CUTFS_DIR, no trailing slash
    long long cutAt = 0;  // 0: never
    bool power = false;
    unsigned seed = 1;
    long long count = 0;
    std::vector<Inode> inodes;
    std::map<std::string, Folder> folders;  // by folder path
    std::map<int, int> fds;                 // fd → inode of a watched file
    std::map<int, std::string> dirFds;      // fd → a watched folder
};

State& state() {
    static State* s = [] {
        auto* st = new State;
        if (const char* d = getenv("CUTFS_DIR"); d && *d) {
            st->active = true;
            st->root = d;
            while (st->root.size() > 1 && st->root.back() == '/') st->root.pop_back();
            if (const char* n = getenv("CUTFS_AT")) st->cutAt = atoll(n);
            if (const char* m = getenv("CUTFS_MODE")) st->power = strcmp(m, "power") == 0;
            if (const char* r = getenv("CUTFS_SEED")) st->seed = unsigned(strtoul(r, nullptr, 10));
        }
        return st;
    }();
    return *s;
}

std::string absolute(const char* path) {
    if (!path) return {};
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return p;
        p = std::string(cwd) + "/" + p;
    }
    // Clean "//", "/./" and trailing "/" (no symbolic links in the test folder).
    std::string out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i + 1);
        if (j == std::string::npos) j = p.size();
        std::string part = p.substr(i + 1, j - i - 1);
        if (part == "..") {
            const size_t k = out.rfind('/');
            out = k == std::string::npos ? std::string() : out.substr(0, k);
        } else if (!part.empty() && part != ".") {
            out += "/" + part;
        }
        i = j;
    }
    return out.empty() ? "/" : out;
}

bool watchedFolder(const State& s, const std::string& folder) {
    return folder == s.root || folder == s.root + "/bak" || folder == s.root + "/bak/auto";
}

bool watchedName(const std::string& name) { return name.rfind("Data.", 0) == 0 || name.rfind(".Data.", 0) == 0; }

// Splits a watched file's path into its folder and name; false for others.
bool watchedFile(const State& s, const std::string& path, std::string& folder, std::string& name) {
    const size_t k = path.rfind('/');
    if (k == std::string::npos) return false;
    folder = path.substr(0, k);
    name = path.substr(k + 1);
    return watchedFolder(s, folder) && watchedName(name);
}

std::string readWhole(const std::string& path) {
    std::string out;
    const int fd = real().open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    real().close(fd);
    return out;
}

// The folder as the model knows it; the first time, what is there counts as durable.
Folder& folderOf(State& s, const std::string& path) {
    auto it = s.folders.find(path);
    if (it != s.folders.end()) return it->second;
    Folder& f = s.folders[path];
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (!watchedName(name)) continue;
            struct stat st;
            if (stat((path + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            s.inodes.push_back({readWhole(path + "/" + name), {}});
            f.current[name] = f.durable[name] = int(s.inodes.size()) - 1;
        }
        closedir(d);
    }
    return f;
}

void applyData(std::string& data, const DataOp& op) {
    if (op.truncate) {
        data.resize(size_t(op.offset), '\0');
        return;
    }
    const size_t end = size_t(op.offset) + op.bytes.size();
    if (data.size() < end) data.resize(end, '\0');
    memcpy(&data[size_t(op.offset)], op.bytes.data(), op.bytes.size());
}

void applyDir(std::map<std::string, int>& entries, const DirOp& op) {
    switch (op.kind) {
    case DirOp::Create: entries[op.to] = op.inode; break;
    case DirOp::Rename: {
        auto it = entries.find(op.from);
        if (it == entries.end()) break;
        const int inode = it->second;
        entries.erase(it);
        entries[op.to] = inode;
        break;
    }
    case DirOp::Unlink: entries.erase(op.from); break;
    }
}

// What the disk holds of an inode after the power loss.
std::string survivingData(const Inode& node, std::mt19937& rng) {
    std::string data = node.durable;
    const size_t n = node.pending.size();
    if (n == 0) return data;
    auto below = [&](size_t k) { return size_t(std::uniform_int_distribution<size_t>(0, k)(rng)); };
    switch (below(4)) {
    case 0: break;  // nothing of it
    case 1:
        for (const DataOp& op : node.pending) applyData(data, op);
        break;
    case 2:
        for (size_t i = 0, k = below(n); i < k; ++i) applyData(data, node.pending[i]);
        break;
    case 3:
        for (const DataOp& op : node.pending)
            if (below(1)) applyData(data, op);
        break;
    default: {
        const size_t k = below(n - 1);
        for (size_t i = 0; i < k; ++i) applyData(data, node.pending[i]);
        const DataOp& torn = node.pending[k];
        if (torn.truncate) {
            if (below(1)) applyData(data, torn);
            break;
        }
        // Sector by sector: the new bytes, the old ones, zeros or garbage.
        for (size_t at = 0; at < torn.bytes.size();) {
            const size_t offset = size_t(torn.offset) + at;
            const size_t len = std::min(torn.bytes.size() - at, 512 - offset % 512);
            DataOp piece{false, int64_t(offset), torn.bytes.substr(at, len)};
            switch (below(3)) {
            case 0: applyData(data, piece); break;
            case 1: break;
            case 2:
                piece.bytes.assign(len, '\0');
                applyData(data, piece);
                break;
            default:
                for (char& c : piece.bytes) c = char(rng());
                applyData(data, piece);
                break;
            }
            at += len;
        }
        break;
    }
    }
    return data;
}

[[noreturn]] void cut(State& s) {
    if (s.power) {
        std::mt19937 rng(s.seed);
        for (auto& [path, folder] : s.folders) {
            std::map<std::string, int> entries = folder.durable;
            const size_t keep = std::uniform_int_distribution<size_t>(0, folder.pending.size())(rng);
            for (size_t i = 0; i < keep; ++i) applyDir(entries, folder.pending[i]);
            std::map<int, std::string> data;
            for (const auto& [name, inode] : entries)
                if (!data.count(inode)) data[inode] = survivingData(s.inodes[size_t(inode)], rng);
            for (const auto& [name, inode] : folder.current)
                if (!entries.count(name)) real().unlink((path + "/" + name).c_str());
            for (const auto& [name, inode] : entries) {
                const std::string file = path + "/" + name;
                const int fd = real().open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0) _exit(97);
                const std::string& bytes = data[inode];
                for (size_t done = 0; done < bytes.size();) {
                    const ssize_t w = real().write(fd, bytes.data() + done, bytes.size() - done);
                    if (w <= 0) _exit(97);
                    done += size_t(w);
                }
                real().close(fd);
            }
        }
    }
    _exit(9);
}

// Counts one operation; cuts when it is the chosen one. Called with the lock held.
void step(State& s) {
    ++s.count;
    if (s.cutAt > 0 && s.count == s.cutAt) cut(s);
}

int afterOpen(State& s, const std::string& path, int flags, bool existed, int fd) {
    if (fd < 0) return fd;
    std::string folder, name;
    if (watchedFile(s, path, folder, name)) {
        Folder& f = folderOf(s, folder);
        auto it = f.current.find(name);
        int inode;
        if (it == f.current.end()) {
            // Created now (or there before the model looked).
            s.inodes.push_back({existed ? readWhole(path) : std::string(), {}});
            inode = int(s.inodes.size()) - 1;
            f.current[name] = inode;
            if (existed) f.durable[name] = inode;
            else f.pending.push_back({DirOp::Create, {}, name, inode});
        } else {
            inode = it->second;
            if (existed && (flags & O_TRUNC)) s.inodes[size_t(inode)].pending.push_back({true, 0, {}});
        }
        s.fds[fd] = inode;
    } else if (watchedFolder(s, path)) {
        folderOf(s, path);
        s.dirFds[fd] = path;
    }
    return fd;
}

// Before an open that may create or truncate a watched file: that is an operation.
int doOpen(const char* path, int flags, mode_t mode, int dirfd, bool at, OpenFn f, OpenatFn fa) {
    State& s = state();
    auto call = [&] { return at ? fa(dirfd, path, flags, mode) : f(path, flags, mode); };
    if (!s.active || (at && dirfd != AT_FDCWD && path && path[0] != '/')) return call();
    const std::string abs = absolute(path);
    std::string folder, name;
    const bool file = watchedFile(s, abs, folder, name);
    if (!file && !watchedFolder(s, abs)) return call();
    std::lock_guard<std::mutex> lock(s.mutex);
    folderOf(s, file ? folder : abs);  // as it was before this open
    struct stat st;
    const bool existed = ::stat(abs.c_str(), &st) == 0;
    if (file && (((flags & O_CREAT) && !existed) || (existed && (flags & O_TRUNC)))) step(s);
    return afterOpen(s, abs, flags, existed, call());
}

ssize_t doWrite(int fd, const void* buf, size_t n, off_t offset, bool positioned, PwriteFn pf, WriteFn wf) {
    State& s = state();
    auto call = [&] { return positioned ? pf(fd, buf, n, offset) : wf(fd, buf, n); };
    if (!s.active) return call();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.fds.find(fd);
    if (it == s.fds.end()) return call();
    step(s);
    off_t at = offset;
    if (!positioned) {
        const int fl = fcntl(fd, F_GETFL);
        at = (fl >= 0 && (fl & O_APPEND)) ? lseek(fd, 0, SEEK_END) : lseek(fd, 0, SEEK_CUR);
    }
    const ssize_t done = call();
    if (done > 0)
        s.inodes[size_t(it->second)].pending.push_back({false, int64_t(at), std::string(static_cast<const char*>(buf), size_t(done))});
    return done;
}

int doTruncate(int fd, off_t size, TruncFn f) {
    State& s = state();
    if (!s.active) return f(fd, size);
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.fds.find(fd);
    if (it == s.fds.end()) return f(fd, size);
    step(s);
    const int rc = f(fd, size);
    if (rc == 0) s.inodes[size_t(it->second)].pending.push_back({true, int64_t(size), {}});
    return rc;
}

int doSync(int fd, SyncFn f) {
    State& s = state();
    if (!s.active) return f(fd);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto it = s.fds.find(fd); it != s.fds.end()) {
        step(s);
        const int rc = f(fd);
        if (rc == 0) {
            Inode& node = s.inodes[size_t(it->second)];
            for (const DataOp& op : node.pending) applyData(node.durable, op);
            node.pending.clear();
        }
        return rc;
    }
    if (auto it = s.dirFds.find(fd); it != s.dirFds.end()) {
        step(s);
        const int rc = f(fd);
        if (rc == 0) {
            Folder& folder = s.folders[it->second];
            for (const DirOp& op : folder.pending) applyDir(folder.durable, op);
            folder.pending.clear();
        }
        return rc;
    }
    return f(fd);
}

int doClose(int fd) {
    State& s = state();
    if (s.active) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.fds.erase(fd);
        s.dirFds.erase(fd);
    }
    return real().close(fd);
}

}  // namespace

namespace cutfs {
long long operations() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.count;
}
}  // namespace cutfs

namespace {

int doRenameImpl(const char* from, const char* to, int (*call)(const char*, const char*, void*), void* ctx) {
    State& s = state();
    if (!s.active) return call(from, to, ctx);
    const std::string a = absolute(from), b = absolute(to);
    std::string fa, na, fb, nb;
    const bool wa = watchedFile(s, a, fa, na), wb = watchedFile(s, b, fb, nb);
    if (!wa && !wb) return call(from, to, ctx);
    std::lock_guard<std::mutex> lock(s.mutex);
    step(s);
    const int rc = call(from, to, ctx);
    if (rc != 0) return rc;
    if (wa && wb && fa == fb) {
        Folder& f = folderOf(s, fa);
        applyDir(f.current, {DirOp::Rename, na, nb, -1});
        f.pending.push_back({DirOp::Rename, na, nb, -1});
    } else {
        // Moves between folders do not happen in the program; a file leaving
        // or entering the watched set counts as an unlink or a creation.
        if (wa) {
            Folder& f = folderOf(s, fa);
            f.current.erase(na);
            f.pending.push_back({DirOp::Unlink, na, {}, -1});
        }
        if (wb) {
            Folder& f = folderOf(s, fb);
            s.inodes.push_back({readWhole(b), {}});
            const int inode = int(s.inodes.size()) - 1;
            f.current[nb] = inode;
            f.pending.push_back({DirOp::Create, {}, nb, inode});
        }
    }
    return rc;
}

int doUnlinkImpl(const char* path, int (*call)(const char*, void*), void* ctx) {
    State& s = state();
    if (!s.active) return call(path, ctx);
    const std::string abs = absolute(path);
    std::string folder, name;
    if (!watchedFile(s, abs, folder, name)) return call(path, ctx);
    std::lock_guard<std::mutex> lock(s.mutex);
    Folder& f = folderOf(s, folder);
    if (!f.current.count(name)) return call(path, ctx);
    step(s);
    const int rc = call(path, ctx);
    if (rc == 0) {
        f.current.erase(name);
        f.pending.push_back({DirOp::Unlink, name, {}, -1});
    }
    return rc;
}

mode_t modeArg(int flags, va_list& ap) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return doOpen(path, flags, mode, AT_FDCWD, false, real().open, nullptr);
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return doOpen(path, flags, mode, AT_FDCWD, false, real().open64, nullptr);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return doOpen(path, flags, mode, dirfd, true, nullptr, real().openat);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return doOpen(path, flags, mode, dirfd, true, nullptr, real().openat64);
}
int close(int fd) { return doClose(fd); }
ssize_t write(int fd, const void* buf, size_t n) { return doWrite(fd, buf, n, 0, false, nullptr, real().write); }
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) { return doWrite(fd, buf, n, offset, true, real().pwrite, nullptr); }
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t offset) { return doWrite(fd, buf, n, offset, true, real().pwrite64, nullptr); }
int ftruncate(int fd, off_t size) { return doTruncate(fd, size, real().ftruncate); }
int ftruncate64(int fd, off_t size) { return doTruncate(fd, size, real().ftruncate64); }
int fsync(int fd) { return doSync(fd, real().fsync); }
int fdatasync(int fd) { return doSync(fd, real().fdatasync); }
int rename(const char* from, const char* to) {
    return doRenameImpl(
        from, to, [](const char* a, const char* b, void*) { return real().rename(a, b); }, nullptr);
}
int renameat(int olddir, const char* from, int newdir, const char* to) {
    if ((olddir != AT_FDCWD && from && from[0] != '/') || (newdir != AT_FDCWD && to && to[0] != '/'))
        return real().renameat(olddir, from, newdir, to);
    return doRenameImpl(
        from, to, [](const char* a, const char* b, void*) { return real().renameat(AT_FDCWD, a, AT_FDCWD, b); }, nullptr);
}
int unlink(const char* path) {
    return doUnlinkImpl(
        path, [](const char* p, void*) { return real().unlink(p); }, nullptr);
}
int unlinkat(int dirfd, const char* path, int flags) {
    if ((dirfd != AT_FDCWD && path[0] != '/') || (flags & AT_REMOVEDIR)) return real().unlinkat(dirfd, path, flags);
    return doUnlinkImpl(
        path, [](const char* p, void*) { return real().unlinkat(AT_FDCWD, p, 0); }, nullptr);
}

}  // extern "C"
