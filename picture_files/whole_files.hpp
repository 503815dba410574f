// Files read and written whole, and a set of them replaced all together or
// not at all, one run at a time.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// `name` inside `dir`, as a person writes it: "out/" and "out" both give "out/sign.bmp".
std::string in_folder(std::string dir, const std::string &name);

// A whole file's bytes; throws with the reason when it can't.
std::vector<std::uint8_t> read_file(const std::string &path);

// Writes `bytes` to `path` through a file beside it and a rename, so that
// `path` never holds half a file. Throws with the reason when it can't.
void write_file_whole(const std::string &path, const std::vector<std::uint8_t> &bytes);
// The same in two steps: stage_file writes the file beside `path`, named
// ".NAME.XXXXXX" (NAME its own name, XXXXXX six letters of mkstemp's),
// fsynced, and returns that name; commit_file renames it into place. Both
// throw with the reason, and leave nothing behind.
std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes);
void commit_file(const std::string &staged, const std::string &path);

// Writes each of `files` (a path and its bytes) in place of what that path
// holds, under a FolderLock on `dir` (the folder most of them are in):
// every path is checked first (a folder there is refused), each file is
// staged beside its place, then all are renamed in, each old one kept
// beside it (the same form of name) until all are in. A rename that fails
// puts back what this run replaced, and throws with the reason, as it does
// when one of the held interrupts is waiting (see InterruptsHeld) before
// the first rename; either way nothing of its own is left beside them.
// First, what a killed run left beside these paths (their staged and kept
// names, as this run and the runs before it wrote them) is removed where it
// is a regular file or a link, unread and unfollowed; nothing else there is
// touched, and no path is read from what a folder holds. A kill between
// two renames (SIGKILL, a power loss) may leave part of the set new and
// part old, each file whole, until the next run.
void replace_files(const std::string &dir, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &files,
                   int lock_seconds = 10);

// SIGINT, SIGTERM and SIGHUP held (blocked) while it lives, so that one
// comes before a set of files is replaced or after it, never among its
// renames. One that came meanwhile takes its usual course once it ends:
// the process ends with that signal, after what it staged is taken away.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld &) = delete;
    InterruptsHeld &operator=(const InterruptsHeld &) = delete;

private:
    sigset_t before_;
};
// Whether one of those came while they are held.
bool interrupt_waiting();

// An exclusive lock (flock) on the folder `dir` itself, held while a set of
// files in it is replaced, so that two runs into one folder each replace
// their whole set, one after the other: no lock file is left beside them.
// The second waits for the first, `most_seconds` at most, and is then
// refused: the constructor throws with the reason (as it does at once for
// a held interrupt that came meanwhile). On a file system that has no such
// locks (some network ones) the set is replaced unlocked: held() is false.
class FolderLock {
public:
    explicit FolderLock(const std::string &dir, int most_seconds = 10);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
