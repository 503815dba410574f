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

// A folder's entries made lasting (renames, new and removed names): 0, or
// why not. Where folders take no fsync (EINVAL), their file system keeps
// them its own way.
int sync_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int reason = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    close(fd);
    return reason;
}

} // namespace

std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes, const std::string &tag)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string beside =
        dir + (slash == std::string::npos ? "/." : ".") + name + (tag.empty() ? "" : "." + tag) + ".XXXXXX";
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

// The journal: its name's start, then its text: a head, the state word at a
// fixed place (so that it is rewritten in place, which needs no new space),
// and each path replaced, as "file HAD_OLD LENGTH PATH\n" (a path in the
// journal's own folder by its name alone, so that a card mounted elsewhere
// is still recovered), then "end\n".
const std::string journal_start = ".splash-replacing.";
const std::string journal_head = "replacing a set of files\nstate ";
const std::string staging = "staging", replacing = "replace", restoring = "restore";

// One file of the set, and the files beside it meanwhile.
struct Replaced {
    std::string path;
    bool had_old = false; // a file was there when the journal was written
    std::string staged;   // the new file, "" when there is none beside it
    std::string kept;     // where the old one is kept until all are in
};

// The names in `folder` that start with `start`.
std::vector<std::string> named_starting(const std::string &folder, const std::string &start)
{
    std::vector<std::string> names;
    if (DIR *listing = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.compare(0, start.size(), start) == 0)
                names.push_back(name);
        }
        closedir(listing);
    }
    return names;
}

// The run's own files beside each path: the staged new one and the old one
// kept, whose names carry its journal's six letters.
std::vector<std::string> own_files(const Replaced &file, const std::string &tag)
{
    const std::string folder = folder_of(file.path);
    std::vector<std::string> found;
    for (const std::string &name : named_starting(folder, "." + name_of(file.path) + "." + tag + "."))
        found.push_back(in_folder(folder, name));
    return found;
}

void find_own(std::vector<Replaced> &set, const std::string &tag)
{
    const std::string old = ".old";
    for (Replaced &file : set)
        for (const std::string &path : own_files(file, tag)) {
            const bool is_kept = path.size() > old.size() && path.compare(path.size() - old.size(), old.size(), old) == 0;
            (is_kept ? file.kept : file.staged) = path;
            if (!is_kept && file.kept.empty())
                file.kept = path + old;
        }
}

// Takes away the staged and kept files of the run that `tag` names.
void drop_own(const std::vector<Replaced> &set, const std::string &tag)
{
    for (const Replaced &file : set)
        for (const std::string &path : own_files(file, tag))
            unlink(path.c_str());
}

int sync_folders(const std::vector<Replaced> &set)
{
    int reason = 0;
    std::vector<std::string> done;
    for (const Replaced &file : set) {
        const std::string folder = folder_of(file.path);
        if (std::find(done.begin(), done.end(), folder) != done.end())
            continue;
        done.push_back(folder);
        const int failed = sync_folder(folder);
        if (reason == 0)
            reason = failed;
    }
    return reason;
}

// Each staged file renamed onto its path, the old one kept beside it first
// (a hard link, which leaves it in place; moved aside where the file system
// has none, as FAT). What is in already is passed over, so that a run that
// died midway is finished by the same steps. 0, or why the path `failed`
// could not be replaced.
int roll_forward(const std::vector<Replaced> &set, std::string &failed)
{
    for (const Replaced &file : set) {
        if (file.staged.empty() || !exists(file.staged))
            continue;
        failed = file.path;
        if (exists(file.path) && !exists(file.kept) && link(file.path.c_str(), file.kept.c_str()) != 0 &&
            std::rename(file.path.c_str(), file.kept.c_str()) != 0)
            return errno;
        if (std::rename(file.staged.c_str(), file.path.c_str()) != 0)
            return errno;
    }
    return 0;
}

// The old files back where new ones went in, and a new one where there was
// none taken away: 0, or the first reason one could not be.
int roll_back(const std::vector<Replaced> &set)
{
    int reason = 0;
    for (const Replaced &file : set) {
        int failed = 0;
        if (!file.kept.empty() && exists(file.kept))
            failed = std::rename(file.kept.c_str(), file.path.c_str()) == 0 ? 0 : errno;
        else if (!file.had_old && (file.staged.empty() || !exists(file.staged)))
            failed = unlink(file.path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
        if (reason == 0)
            reason = failed;
    }
    return reason;
}

struct Journal {
    std::string path, tag;
    int fd = -1;
};

// The state word set, and made lasting: 0, or why not.
int set_state(const Journal &journal, const std::string &word)
{
    if (lseek(journal.fd, static_cast<off_t>(journal_head.size()), SEEK_SET) < 0)
        return errno;
    const int reason = write_all(journal.fd, word.data(), word.size());
    return reason != 0 ? reason : fsync(journal.fd) == 0 ? 0 : errno;
}

void end_journal(const Journal &journal, const std::string &dir)
{
    unlink(journal.path.c_str());
    sync_folder(dir);
    close(journal.fd); // its name already gone: nothing is lost should it fail
}

Journal begin_journal(const std::string &dir, const std::vector<Replaced> &set)
{
    struct stat at{};
    const bool dir_known = stat(dir.c_str(), &at) == 0;
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    std::string text = journal_head + staging + "\n";
    for (const Replaced &file : set) {
        struct stat in{};
        const std::string folder = folder_of(file.path);
        const bool beside = dir_known && stat(folder.c_str(), &in) == 0 && in.st_dev == at.st_dev && in.st_ino == at.st_ino;
        const std::string named = beside ? name_of(file.path) : file.path[0] == '/' ? file.path : here + "/" + file.path;
        text += "file " + std::string(file.had_old ? "1" : "0") + " " + std::to_string(named.size()) + " " + named + "\n";
    }
    text += "end\n";
    Journal journal;
    journal.path = in_folder(dir, journal_start + "XXXXXX");
    journal.fd = mkstemp(journal.path.data());
    if (journal.fd < 0)
        throw std::runtime_error("Couldn't write into " + dir + ": " + std::strerror(errno));
    journal.tag = journal.path.substr(journal.path.size() - 6);
    int reason = write_all(journal.fd, text.data(), text.size());
    if (reason == 0 && fsync(journal.fd) != 0)
        reason = errno;
    if (reason == 0)
        reason = sync_folder(dir); // its name lasting before any file it names is made
    if (reason != 0) {
        end_journal(journal, dir);
        throw std::runtime_error("Couldn't write into " + dir + ": " + std::strerror(reason));
    }
    return journal;
}

// What a journal says, or false for one cut short, which its run wrote no
// file after (nor needs its state: nothing was staged).
bool read_journal(const std::string &dir, const std::string &text, std::string &state, std::vector<Replaced> &set)
{
    if (text.compare(0, journal_head.size(), journal_head) != 0 || text.size() < journal_head.size() + 8)
        return false;
    state = text.substr(journal_head.size(), staging.size());
    std::size_t at = journal_head.size() + staging.size() + 1;
    while (text.compare(at, 5, "file ") == 0 && at + 9 <= text.size()) {
        Replaced file;
        file.had_old = text[at + 5] == '1';
        char *after = nullptr;
        const unsigned long length = std::strtoul(text.c_str() + at + 7, &after, 10);
        const std::size_t name_at = static_cast<std::size_t>(after - text.c_str()) + 1;
        if (length == 0 || length >= text.size() || name_at + length + 1 > text.size() || text[name_at + length] != '\n')
            return false;
        const std::string named = text.substr(name_at, length);
        file.path = named.find('/') == std::string::npos ? in_folder(dir, named) : named;
        set.push_back(file);
        at = name_at + length + 1;
    }
    return text.compare(at, std::string::npos, "end\n") == 0;
}

// Finishes or undoes, as its journal says, each replacement into `dir` that
// a run which died left, and takes away its files.
void recover(const std::string &dir)
{
    for (const std::string &name : named_starting(dir, journal_start)) {
        if (name.size() != journal_start.size() + 6)
            continue;
        const std::string path = in_folder(dir, name), tag = name.substr(journal_start.size());
        std::string state;
        std::vector<Replaced> set;
        std::string text;
        try {
            const std::vector<std::uint8_t> bytes = read_file(path);
            text.assign(bytes.begin(), bytes.end());
        } catch (const std::runtime_error &error) {
            throw std::runtime_error("Couldn't finish what an earlier run left in " + dir + ": " + error.what());
        }
        const bool whole = read_journal(dir, text, state, set);
        find_own(set, tag);
        int reason = 0;
        std::string failed;
        if (whole && state == replacing) {
            reason = roll_forward(set, failed);
        } else if (whole && state == restoring) {
            reason = roll_back(set);
        }
        if (reason == 0)
            reason = sync_folders(set);
        if (reason != 0)
            throw std::runtime_error("Couldn't finish what an earlier run left in " + dir + ": " + std::strerror(reason) +
                                     " (the files there are left as they were)");
        drop_own(set, tag);
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            throw std::runtime_error("Couldn't finish what an earlier run left in " + dir + ": " + std::strerror(errno));
        sync_folder(dir);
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
    for (const auto &file : files) {
        struct stat info{};
        if (lstat(file.first.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            throw std::runtime_error("Couldn't write " + file.first + ": it is a folder");
    }
    // Another run into `dir` replaces its whole set before or after this
    // one, never among it; one that died is seen to first. Unlocked, a
    // journal there may be a living run's, and is left alone.
    const FolderLock lock(dir, lock_seconds);
    if (lock.held())
        recover(dir);
    if (interrupt_waiting())
        throw interrupted(dir);
    std::vector<Replaced> set;
    for (const auto &file : files) {
        Replaced replaced;
        replaced.path = file.first;
        replaced.had_old = exists(file.first);
        set.push_back(replaced);
    }
    const Journal journal = begin_journal(dir, set);
    try {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (interrupt_waiting())
                throw interrupted(dir);
            set[i].staged = stage_file(files[i].first, files[i].second, journal.tag);
            set[i].kept = set[i].staged + ".old";
        }
        if (const int reason = sync_folders(set))
            throw std::runtime_error("Couldn't write into " + dir + ": " + std::strerror(reason));
        if (interrupt_waiting())
            throw interrupted(dir);
        // From here on the new set goes in, whatever ends this run.
        if (const int reason = set_state(journal, replacing))
            throw std::runtime_error("Couldn't write into " + dir + ": " + std::strerror(reason));
    } catch (const std::runtime_error &) {
        drop_own(set, journal.tag);
        end_journal(journal, dir);
        throw;
    }
    std::string failed;
    if (const int reason = roll_forward(set, failed)) {
        // Word that the old set goes back, should this run end meanwhile;
        // in place, so it is written on a full disk too.
        set_state(journal, restoring);
        roll_back(set);
        sync_folders(set);
        drop_own(set, journal.tag);
        end_journal(journal, dir);
        throw std::runtime_error("Couldn't write " + failed + ": " + std::strerror(reason) +
                                 " (the files there are left as they were)");
    }
    sync_folders(set);
    drop_own(set, journal.tag);
    end_journal(journal, dir);
}

void recover_files(const std::string &dir, int lock_seconds)
{
    struct stat info{};
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const FolderLock lock(dir, lock_seconds);
    if (lock.held())
        recover(dir);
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
