// Numbers in a file's bytes, little- or big-endian: the one home of their
// reading and writing for every file and record our tools read or write.
#pragma once

#include <cstdint>

inline std::uint32_t le16(const unsigned char *b)
{
    return static_cast<std::uint32_t>(b[0] | b[1] << 8);
}

inline std::uint32_t le32(const unsigned char *b)
{
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::uint32_t be16(const unsigned char *b)
{
    return static_cast<std::uint32_t>(b[0] << 8 | b[1]);
}

inline std::uint32_t be32(const unsigned char *b)
{
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
}

// A field a BMP's header declares signed (its width and height).
inline long le32_signed(const unsigned char *b)
{
    return static_cast<std::int32_t>(le32(b));
}

// Appended to a byte vector or a string.
template <typename Bytes> void append_le16(Bytes &out, std::uint32_t value)
{
    out.push_back(static_cast<typename Bytes::value_type>(value & 0xff));
    out.push_back(static_cast<typename Bytes::value_type>(value >> 8 & 0xff));
}

template <typename Bytes> void append_le32(Bytes &out, std::uint32_t value)
{
    append_le16(out, value & 0xffff);
    append_le16(out, value >> 16);
}

template <typename Bytes> void append_be32(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<typename Bytes::value_type>(value >> shift & 0xff));
}
