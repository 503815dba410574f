// Files read and written whole, several replaced together or not at all, one
// run at a time.
#include "whole_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string beside = dir + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    const int fd = mkstemp(beside.data());
    if (fd < 0)
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(errno));
    fchmod(fd, 0644); // as a plain new file would be, not mkstemp's 0600
    // Each step's own reason: a write cut short, an fsync or a close that
    // fails (on some file systems the first word of a failed write).
    std::size_t done = 0;
    int reason = 0;
    while (done < bytes.size() && reason == 0) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            reason = n == 0 ? EIO : errno;
    }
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

void commit_files(const std::vector<std::string> &staged, const std::vector<std::string> &paths)
{
    auto drop_staged = [&](std::size_t from) {
        for (std::size_t i = from; i < staged.size(); ++i)
            unlink(staged[i].c_str());
    };
    for (const std::string &path : paths) {
        struct stat info{};
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            drop_staged(0);
            throw std::runtime_error("Couldn't write " + path + ": it is a folder");
        }
    }
    // The old files, kept beside their places until all the new ones are in.
    std::vector<std::string> kept(paths.size());
    auto put_back = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (kept[i].empty())
                unlink(paths[i].c_str());
            else
                std::rename(kept[i].c_str(), paths[i].c_str());
        }
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        int reason = 0;
        if (access(paths[i].c_str(), F_OK) == 0) {
            kept[i] = staged[i] + ".old";
            // A hard link keeps the old file in place meanwhile; where the
            // file system has none (FAT), it is moved aside.
            if (link(paths[i].c_str(), kept[i].c_str()) != 0 && std::rename(paths[i].c_str(), kept[i].c_str()) != 0)
                reason = errno;
        }
        if (reason == 0 && std::rename(staged[i].c_str(), paths[i].c_str()) != 0)
            reason = errno;
        if (reason != 0) {
            if (!kept[i].empty() && access(paths[i].c_str(), F_OK) != 0)
                std::rename(kept[i].c_str(), paths[i].c_str());
            else if (!kept[i].empty())
                unlink(kept[i].c_str());
            put_back(i);
            drop_staged(i);
            throw std::runtime_error("Couldn't write " + paths[i] + ": " + std::strerror(reason) +
                                     " (the files there are left as they were)");
        }
    }
    for (const std::string &old : kept)
        if (!old.empty())
            unlink(old.c_str());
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
