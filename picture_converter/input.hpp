// The bytes of a picture's input, read where they are asked for: from its
// file, or from the memory it was given in. Nothing holds the whole file.
#pragma once

#include "picture.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

class Input {
public:
    // Holds the name and the memory's place, not `opened`, which may move on.
    explicit Input(const Opened &opened);
    // Bytes in memory (a picture an SVG embeds), named `name` in messages.
    Input(std::string name, const std::uint8_t *memory, std::size_t size);
    std::uint64_t size() const { return size_; }
    // `count` bytes from `at`; a read past the end gives what there is.
    std::vector<std::uint8_t> read(std::uint64_t at, std::size_t count) const;

private:
    std::string name_, file_name_;
    const std::uint8_t *memory_ = nullptr;
    mutable std::ifstream file_;
    std::uint64_t size_ = 0;
};
