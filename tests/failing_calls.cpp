// Preloaded into a program by the tests: makes one file-system call under a
// folder fail, to show what the program leaves there after each failure, or
// holds the program just after one rename, to run another beside it, or
// sends it a signal just after one call, or kills it at a given time.
//   FAILING_UNDER  the folder (an absolute path)
//   FAILING_CALL   mkstemp, write, fsync, close, link, rename, unlink, flock,
//                  opendir or readdir
//   FAILING_NTH    which of those calls under the folder fails, from 1 (0:
//                  none, to count them)
//   FAILING_ERRNO  the error it fails with (a number)
//   FAILING_SEEN   a file that gets, at exit, how many such calls were made,
//                  and the microseconds from the first mkstemp under the
//                  folder to the exit (0 when none was made)
//   FAILING_HOLD   instead of failing, the nth call (a rename) is made and
//                  then held, for this many milliseconds at most: a run
//                  slowed midway through its renames
//   FAILING_GO     a file whose making ends the hold early
//   FAILING_HELD   a file made when the hold begins
//   FAILING_SIGNAL instead of failing, the nth call is made and then the
//                  program sends itself this signal (a number)
//   FAILING_SIGNAL_CALL, FAILING_SIGNAL_NTH  the signal sent after this call
//                  instead (its own count, from 1), the nth FAILING_CALL
//                  failing all the same
//   FAILING_KILL_US  SIGKILL, this many microseconds after the first mkstemp
//                  under the folder, where the replacement starts (no
//                  FAILING_CALL needed)
// A write, fsync or close is under the folder when its file was made there by
// mkstemp (how files are staged beside their places); link and rename when
// either path is there; unlink and opendir when its path is; readdir when
// its listing was opened there; flock always (a program under test locks
// that folder alone).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <set>
#include <string>
#include <mutex>
#include <thread>

namespace {

// Whether the run has begun to exit, and the lock that a kill takes to tell.
std::mutex &ending_lock()
{
    static std::mutex lock;
    return lock;
}

bool &ending()
{
    static bool exiting = false;
    return exiting;
}

struct Failing {
    std::string under, call, seen_file, go_file, held_file;
    std::string signal_call;
    long nth = 0, seen = 0, hold_ms = 0, kill_us = 0, signal_nth = 0, signal_seen = 0;
    int error = EIO, signal = 0;
    bool signal_instead = false; // sent at the nth FAILING_CALL, which then does not fail
    std::set<int> staged_fds;
    std::set<DIR *> listings; // opened under the folder
    bool touched = false; // a call under the folder was made
    std::chrono::steady_clock::time_point first_call;

    Failing()
    {
        const char *folder = std::getenv("FAILING_UNDER"), *name = std::getenv("FAILING_CALL");
        const char *nth_text = std::getenv("FAILING_NTH"), *error_text = std::getenv("FAILING_ERRNO");
        const char *seen_text = std::getenv("FAILING_SEEN"), *kill_text = std::getenv("FAILING_KILL_US");
        if (folder == nullptr || ((name == nullptr || nth_text == nullptr) && kill_text == nullptr))
            return;
        under = std::string(folder) + "/";
        call = name != nullptr ? name : "";
        nth = nth_text != nullptr ? std::atol(nth_text) : 0;
        if (kill_text != nullptr)
            kill_us = std::atol(kill_text);
        if (const char *signal_text = std::getenv("FAILING_SIGNAL"))
            signal = std::atoi(signal_text);
        const char *signal_call_text = std::getenv("FAILING_SIGNAL_CALL");
        const char *signal_nth_text = std::getenv("FAILING_SIGNAL_NTH");
        signal_instead = signal != 0 && signal_call_text == nullptr;
        signal_call = signal_call_text != nullptr ? signal_call_text : call;
        signal_nth = signal_nth_text != nullptr ? std::atol(signal_nth_text) : nth;
        if (error_text != nullptr)
            error = std::atoi(error_text);
        if (seen_text != nullptr)
            seen_file = seen_text;
        if (const char *hold_text = std::getenv("FAILING_HOLD"))
            hold_ms = std::atol(hold_text);
        if (const char *go = std::getenv("FAILING_GO"))
            go_file = go;
        if (const char *held = std::getenv("FAILING_HELD"))
            held_file = held;
    }
    ~Failing()
    {
        if (seen_file.empty())
            return;
        const long long span = touched ? std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - first_call)
                                                 .count()
                                           : 0;
        if (std::FILE *out = std::fopen(seen_file.c_str(), "w")) {
            std::fprintf(out, "%ld %lld\n", seen, span);
            std::fclose(out);
        }
    }
    bool is_under(const char *path) const
    {
        if (path == nullptr || under.empty())
            return false;
        char resolved[4096];
        std::string full = path;
        if (full[0] != '/' && getcwd(resolved, sizeof resolved) != nullptr)
            full = std::string(resolved) + "/" + full;
        return full.compare(0, under.size(), under) == 0;
    }
    // True when this call, one of `name` under the folder, is the one to fail.
    bool fails(const char *name)
    {
        // The clock starts at the first file made there, where a replacement
        // starts: before it, the lock and the pictures' reading take their
        // time, which a busy machine stretches.
        if (!touched && std::strcmp(name, "mkstemp") == 0) {
            touched = true;
            first_call = std::chrono::steady_clock::now();
            // A kill that comes once the run is ending is none: in a
            // sanitized build it would cut LeakSanitizer's check at exit
            // short, whose tracer then writes a report of its own failure
            // into the folder. The lock keeps the two apart.
            if (kill_us > 0) {
                std::atexit([] {
                    std::lock_guard<std::mutex> hold(ending_lock());
                    ending() = true;
                });
                std::thread([wait = kill_us] {
                    std::this_thread::sleep_for(std::chrono::microseconds(wait));
                    std::lock_guard<std::mutex> hold(ending_lock());
                    if (!ending())
                        kill(getpid(), SIGKILL);
                }).detach();
            }
        }
        signal_seen += signal_call == name;
        if (call != name)
            return false;
        ++seen;
        return seen == nth && hold_ms == 0 && !signal_instead;
    }
    // After a call made: the signal sent, or held there, when it is the one.
    void after(const char *name)
    {
        if (signal != 0 && signal_call == name && signal_seen == signal_nth)
            kill(getpid(), signal);
        if (call != name || seen != nth || hold_ms == 0)
            return;
        if (!held_file.empty())
            if (std::FILE *held = std::fopen(held_file.c_str(), "w"))
                std::fclose(held);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
        struct stat info{};
        while (std::chrono::steady_clock::now() < until && (go_file.empty() || stat(go_file.c_str(), &info) != 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

Failing &failing()
{
    static Failing state;
    return state;
}

template <typename Fn> Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The real call made, then what follows the nth: errno as the call left it.
template <typename Result> Result made(Failing &f, const char *name, Result done)
{
    const int reason = errno;
    f.after(name);
    errno = reason;
    return done;
}

} // namespace

extern "C" {

int mkstemp(char *name)
{
    static auto next = real<int (*)(char *)>("mkstemp");
    Failing &f = failing();
    if (!f.is_under(name))
        return next(name);
    if (f.fails("mkstemp")) {
        errno = f.error;
        return -1;
    }
    const int fd = next(name);
    if (fd >= 0)
        f.staged_fds.insert(fd);
    return made(f, "mkstemp", fd);
}

ssize_t write(int fd, const void *bytes, size_t count)
{
    static auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    Failing &f = failing();
    if (f.staged_fds.count(fd) == 0)
        return next(fd, bytes, count);
    if (f.fails("write")) {
        errno = f.error;
        return -1;
    }
    return made(f, "write", next(fd, bytes, count));
}

int fsync(int fd)
{
    static auto next = real<int (*)(int)>("fsync");
    Failing &f = failing();
    if (f.staged_fds.count(fd) == 0)
        return next(fd);
    if (f.fails("fsync")) {
        errno = f.error;
        return -1;
    }
    return made(f, "fsync", next(fd));
}

int close(int fd)
{
    static auto next = real<int (*)(int)>("close");
    Failing &f = failing();
    if (f.staged_fds.count(fd) == 0)
        return next(fd);
    f.staged_fds.erase(fd);
    if (f.fails("close")) {
        next(fd); // closed all the same, as close(2) does on an error
        errno = f.error;
        return -1;
    }
    return made(f, "close", next(fd));
}

int link(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("link");
    Failing &f = failing();
    if (!f.is_under(from) && !f.is_under(to))
        return next(from, to);
    if (f.fails("link")) {
        errno = f.error;
        return -1;
    }
    return made(f, "link", next(from, to));
}

int rename(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("rename");
    Failing &f = failing();
    if (!f.is_under(from) && !f.is_under(to))
        return next(from, to);
    if (f.fails("rename")) {
        errno = f.error;
        return -1;
    }
    return made(f, "rename", next(from, to));
}

int unlink(const char *path)
{
    static auto next = real<int (*)(const char *)>("unlink");
    Failing &f = failing();
    if (!f.is_under(path))
        return next(path);
    if (f.fails("unlink")) {
        errno = f.error;
        return -1;
    }
    return made(f, "unlink", next(path));
}

DIR *opendir(const char *path)
{
    static auto next = real<DIR *(*)(const char *)>("opendir");
    Failing &f = failing();
    if (!f.is_under((std::string(path) + "/").c_str()))
        return next(path);
    if (f.fails("opendir")) {
        errno = f.error;
        return nullptr;
    }
    DIR *listing = next(path);
    if (listing != nullptr)
        f.listings.insert(listing);
    return made(f, "opendir", listing);
}

struct dirent *readdir(DIR *listing)
{
    static auto next = real<struct dirent *(*)(DIR *)>("readdir");
    Failing &f = failing();
    if (f.listings.count(listing) == 0)
        return next(listing);
    if (f.fails("readdir")) {
        errno = f.error;
        return nullptr;
    }
    return made(f, "readdir", next(listing));
}

int closedir(DIR *listing)
{
    static auto next = real<int (*)(DIR *)>("closedir");
    failing().listings.erase(listing);
    return next(listing);
}

int flock(int fd, int operation)
{
    static auto next = real<int (*)(int, int)>("flock");
    Failing &f = failing();
    if (f.under.empty())
        return next(fd, operation);
    if (f.fails("flock")) {
        errno = f.error;
        return -1;
    }
    return made(f, "flock", next(fd, operation));
}

} // extern "C"
