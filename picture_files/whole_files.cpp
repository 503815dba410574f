// Files read and written whole, several replaced together or not at all, one
// run at a time.
#include "whole_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

std::string in_folder(std::string dir, const std::string &name)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir == "/" ? dir + name : dir + "/" + name;
}

std::vector<std::uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error(path + ": " + std::strerror(errno));
    return bytes;
}

namespace {

// The folder a path is in ("." for a bare name), and its own name.
std::string folder_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool exists(const std::string &path)
{
    struct stat info{};
    return lstat(path.c_str(), &info) == 0;
}

// 0, or why not all of them were written.
int write_all(int fd, const char *bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, bytes + done, count - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            return n == 0 ? EIO : errno;
    }
    return 0;
}

} // namespace

std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::string beside = in_folder(folder_of(path), "." + name_of(path) + ".XXXXXX");
    const int fd = mkstemp(beside.data());
    if (fd < 0)
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(errno));
    fchmod(fd, 0644); // as a plain new file would be, not mkstemp's 0600
    // Each step's own reason: a write cut short, an fsync or a close that
    // fails (on some file systems the first word of a failed write).
    int reason = write_all(fd, reinterpret_cast<const char *>(bytes.data()), bytes.size());
    if (reason == 0 && fsync(fd) != 0)
        reason = errno;
    if (close(fd) != 0 && reason == 0)
        reason = errno;
    if (reason != 0) {
        unlink(beside.c_str());
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(reason));
    }
    return beside;
}

void commit_file(const std::string &staged, const std::string &path)
{
    if (std::rename(staged.c_str(), path.c_str()) != 0) {
        const int reason = errno;
        unlink(staged.c_str());
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(reason));
    }
}

namespace {

// One file of the set, and the files beside it meanwhile.
struct Replaced {
    std::string path;
    std::string staged; // the new file beside it, "" once renamed in (or none made)
    std::string kept;   // the old one kept beside it until all are in, "" for none
    bool in = false;    // the new one renamed onto `path`
};

// mkstemp's six letters: A-Z, a-z, 0-9.
bool six_letters(const std::string &text, std::size_t at)
{
    if (text.size() < at + 6)
        return false;
    for (std::size_t i = at; i < at + 6; ++i)
        if (!((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z') ||
              (text[i] >= '0' && text[i] <= '9')))
            return false;
    return true;
}

// Whether `name` is one that a run writing `output` (a name alone) leaves
// beside it when it dies: ".NAME." and six letters, as this one stages and
// keeps, and the forms runs before it wrote, the same followed by ".old",
// by a second six and by both.
bool left_beside(const std::string &name, const std::string &output)
{
    const std::string start = "." + output + ".";
    if (name.compare(0, start.size(), start) != 0 || !six_letters(name, start.size()))
        return false;
    std::string rest = name.substr(start.size() + 6);
    if (rest.size() >= 7 && rest[0] == '.' && six_letters(rest, 1))
        rest.erase(0, 7);
    return rest.empty() || rest == ".old";
}

// What killed runs left beside the set's files: each name of those forms
// (and, in `dir`, the journal runs before this one wrote) that is a regular
// file or a link, removed as it is, never followed and never read. What
// can't be listed or removed (another user's, in a shared folder) is left,
// and stands in no one's way: a new staged name is never one that is there.
void remove_left_behind(const std::string &dir, const std::vector<Replaced> &set)
{
    std::vector<std::string> folders;
    for (const Replaced &file : set)
        if (std::find(folders.begin(), folders.end(), folder_of(file.path)) == folders.end())
            folders.push_back(folder_of(file.path));
    const std::string journal = ".splash-replacing.", journal_folder = folder_of(in_folder(dir, journal));
    for (const std::string &folder : folders) {
        std::vector<std::string> names;
        if (DIR *listing = opendir(folder.c_str())) {
            while (const dirent *entry = readdir(listing)) {
                const std::string name = entry->d_name;
                bool ours = folder == journal_folder && name.size() == journal.size() + 6 &&
                            name.compare(0, journal.size(), journal) == 0 && six_letters(name, journal.size());
                for (const Replaced &file : set)
                    ours = ours || (folder_of(file.path) == folder && left_beside(name, name_of(file.path)));
                if (ours)
                    names.push_back(in_folder(folder, name));
            }
            closedir(listing);
        }
        for (const std::string &path : names) {
            struct stat info{};
            if (lstat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
                unlink(path.c_str());
        }
    }
}

// A hard link to `path` beside it, named as a staged file is (the old file
// stays in place meanwhile), or, where the file system has none (FAT), the
// file itself moved there. The name, or "" with errno set.
std::string keep(const std::string &path)
{
    static std::minstd_rand letters(static_cast<unsigned>(std::random_device{}()) ^ static_cast<unsigned>(getpid()));
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        std::string kept = in_folder(folder_of(path), "." + name_of(path) + ".");
        for (int i = 0; i < 6; ++i)
            kept += alphabet[letters() % 62];
        if (exists(kept))
            continue;
        if (link(path.c_str(), kept.c_str()) == 0 || (errno != EEXIST && std::rename(path.c_str(), kept.c_str()) == 0))
            return kept;
        if (errno != EEXIST)
            return "";
    }
    errno = EEXIST;
    return "";
}

// Each staged file renamed onto its path, the old one kept beside it
// first: 0, or why the path `failed` could not be replaced.
int roll_forward(std::vector<Replaced> &set, std::string &failed)
{
    for (Replaced &file : set) {
        failed = file.path;
        if (exists(file.path) && (file.kept = keep(file.path)).empty())
            return errno;
        if (std::rename(file.staged.c_str(), file.path.c_str()) != 0)
            return errno;
        file.in = true;
        file.staged.clear();
    }
    return 0;
}

// The old files back where new ones went in (or were moved aside), a new
// one where there was none taken away, and what was staged taken away. (A
// kept hard link renamed onto the very file it links would stay, as rename
// does nothing then: where the old file is still in place, it goes.)
void roll_back(const std::vector<Replaced> &set)
{
    for (const Replaced &file : set) {
        if (!file.kept.empty() && (file.in || !exists(file.path)))
            std::rename(file.kept.c_str(), file.path.c_str());
        else if (!file.kept.empty())
            unlink(file.kept.c_str());
        else if (file.in)
            unlink(file.path.c_str());
        if (!file.staged.empty())
            unlink(file.staged.c_str());
    }
}

std::runtime_error interrupted(const std::string &dir)
{
    return std::runtime_error("Couldn't write into " + dir + ": interrupted (the files there are left as they were)");
}

} // namespace

void replace_files(const std::string &dir, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &files,
                   int lock_seconds)
{
    std::vector<Replaced> set;
    for (const auto &file : files) {
        struct stat info{};
        if (lstat(file.first.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            throw std::runtime_error("Couldn't write " + file.first + ": it is a folder");
        Replaced replaced;
        replaced.path = file.first;
        set.push_back(replaced);
    }
    // Another run into `dir` replaces its whole set before or after this
    // one, never among it.
    const FolderLock lock(dir, lock_seconds);
    if (lock.held())
        remove_left_behind(dir, set);
    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (interrupt_waiting())
                throw interrupted(dir);
            set[i].staged = stage_file(files[i].first, files[i].second);
        }
        if (interrupt_waiting())
            throw interrupted(dir);
    } catch (const std::runtime_error &) {
        roll_back(set);
        throw;
    }
    std::string failed;
    if (const int reason = roll_forward(set, failed)) {
        roll_back(set);
        throw std::runtime_error("Couldn't write " + failed + ": " + std::strerror(reason) +
                                 " (the files there are left as they were)");
    }
    // What can't be removed now is removed by the next run into the folder.
    for (const Replaced &file : set)
        if (!file.kept.empty())
            unlink(file.kept.c_str());
}

InterruptsHeld::InterruptsHeld()
{
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int interrupt : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interrupts, interrupt);
    sigprocmask(SIG_BLOCK, &interrupts, &before_);
}

InterruptsHeld::~InterruptsHeld()
{
    sigprocmask(SIG_SETMASK, &before_, nullptr);
}

bool interrupt_waiting()
{
    sigset_t waiting;
    sigemptyset(&waiting);
    sigpending(&waiting);
    return sigismember(&waiting, SIGINT) == 1 || sigismember(&waiting, SIGTERM) == 1 || sigismember(&waiting, SIGHUP) == 1;
}

void write_file_whole(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    commit_file(stage_file(path, bytes), path);
}

FolderLock::FolderLock(const std::string &dir, int most_seconds)
{
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("Couldn't write into " + dir + ": " + std::strerror(errno));
    // Polled, not blocked on, so that the wait has its bound without a signal.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(most_seconds);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (interrupt_waiting()) {
            close(fd_);
            fd_ = -1;
            throw std::runtime_error("Couldn't write into " + dir + ": interrupted (the files there are left as they were)");
        }
        if (errno != EWOULDBLOCK) { // no locks here: as before, unlocked
            close(fd_);
            fd_ = -1;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd_);
            fd_ = -1;
            throw std::runtime_error("Couldn't write into " + dir + ": another run has been replacing the files there for " +
                                     std::to_string(most_seconds) +
                                     " s, and goes on (the files there are left as they were)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        close(fd_); // which lets the lock go
}
