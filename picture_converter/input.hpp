// The bytes of a picture's input: its file, mapped (glib's GMappedFile), or
// the memory it was given in. Only what is read of a file is ever resident.
#pragma once

#include "picture.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Input {
public:
    // Holds the name and the memory's place, not `opened`, which may move on.
    explicit Input(const Opened &opened);
    // Bytes in memory (a picture an SVG embeds), named `name` in messages.
    Input(std::string name, const std::uint8_t *memory, std::size_t size);
    const std::string &name() const { return name_; }
    std::uint64_t size() const { return size_; }
    const std::uint8_t *bytes() const { return memory_; } // all size() of them
    // `count` bytes from `at`; a read past the end gives what there is.
    std::vector<std::uint8_t> read(std::uint64_t at, std::size_t count) const;

private:
    std::string name_;
    std::shared_ptr<void> mapped_; // the file's GMappedFile
    const std::uint8_t *memory_ = nullptr;
    std::uint64_t size_ = 0;
};
