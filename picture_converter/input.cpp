/*
 * Gives a picture's bytes by address: either a file mapped through glib, with the mapping held by
 * a shared handle so that each copy of an Input keeps it alive, or memory the caller keeps alive.
 * read copies a span out, cut short at the end.
 */
#include "input.hpp"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

Input::Input(const Opened &opened) : name_(opened.name)
{
    // Without a file, the bytes are pointed at and not copied, so opened.bytes must outlive this
    // Input.
    if (opened.file.empty()) {
        memory_ = opened.bytes.data();
        size_ = opened.bytes.size();
        return;
    }
    // Not blocking, should a FIFO have taken the file's place since it was
    // found a regular one: glib maps it as empty.
    const int fd = open(opened.file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(opened.name + ": " + std::strerror(errno));
    GError *error = nullptr;
    GMappedFile *mapped = g_mapped_file_new_from_fd(fd, FALSE, &error);
    // The mapping does not need the descriptor once it is made, so the descriptor is closed
    // whether or not mapping worked.
    close(fd);
    if (mapped == nullptr) {
        const std::string why = error->message;
        g_error_free(error);
        throw Failure(opened.name + ": " + why);
    }
    mapped_.reset(mapped, [](void *file) { g_mapped_file_unref(static_cast<GMappedFile *>(file)); });
    memory_ = reinterpret_cast<const std::uint8_t *>(g_mapped_file_get_contents(mapped));
    size_ = g_mapped_file_get_length(mapped);
}

Input::Input(std::string name, const std::uint8_t *memory, std::size_t size)
    : name_(std::move(name)), memory_(memory), size_(size)
{
}

std::vector<std::uint8_t> Input::read(std::uint64_t at, std::size_t count) const
{
    if (at >= size_)
        return {};
    // For example, with 100 bytes, a read at 95 asking for 16 gives 5, and at + count never passes
    // the end.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
    return {memory_ + at, memory_ + at + count};
}
