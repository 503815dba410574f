// Files read and written whole, and a set of them replaced all together or
// not at all, one run at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `name` inside `dir`, as a person writes it: "out/" and "out" both give "out/sign.bmp".
std::string in_folder(std::string dir, const std::string &name);

// A whole file's bytes; throws with the reason when it can't.
std::vector<std::uint8_t> read_file(const std::string &path);

// Writes `bytes` to `path` through a file beside it and a rename, so that
// `path` never holds half a file. Throws with the reason when it can't.
void write_file_whole(const std::string &path, const std::vector<std::uint8_t> &bytes);
// The same in two steps, for several files that are all written or none:
// stage_file writes the file beside `path` and returns its name; commit_file
// renames it into place. Both throw with the reason, and leave nothing behind.
std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes);
void commit_file(const std::string &staged, const std::string &path);
// Renames each staged file onto its path, all of them or none: every path is
// checked first (a folder there is refused), and should a rename still fail,
// the files already replaced get their old contents back (or go, where there
// were none). Throws with the reason; the staged files are gone either way.
void commit_files(const std::vector<std::string> &staged, const std::vector<std::string> &paths);

// An exclusive lock (flock) on the folder `dir` itself, held while a set of
// files in it is replaced, so that two runs into one folder each replace
// their whole set, one after the other: no lock file is left beside them.
// The second waits for the first, `most_seconds` at most, and is then
// refused: the constructor throws with the reason. On a file system that
// has no such locks (some network ones) the set is replaced unlocked.
class FolderLock {
public:
    explicit FolderLock(const std::string &dir, int most_seconds = 10);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int fd_ = -1;
};
