#include "input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

Input::Input(const Opened &opened) : name_(opened.name), file_name_(opened.file)
{
    if (file_name_.empty()) {
        memory_ = opened.bytes.data();
        size_ = opened.bytes.size();
        return;
    }
    file_.open(file_name_, std::ios::binary);
    if (!file_)
        throw Failure(name_ + ": " + std::strerror(errno));
    file_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(file_.tellg());
}

Input::Input(std::string name, const std::uint8_t *memory, std::size_t size)
    : name_(std::move(name)), memory_(memory), size_(size)
{
}

std::vector<std::uint8_t> Input::read(std::uint64_t at, std::size_t count) const
{
    if (at >= size_)
        return {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
    if (file_name_.empty())
        return {memory_ + at, memory_ + at + count};
    std::vector<std::uint8_t> got(count);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(at));
    file_.read(reinterpret_cast<char *>(got.data()), static_cast<std::streamsize>(count));
    if (file_.gcount() != static_cast<std::streamsize>(count))
        throw Failure(name_ + ": could not be read whole");
    return got;
}
