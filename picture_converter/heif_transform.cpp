#include "heif_transform.hpp"

#include "byte_order.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// A box of the file's ISO base media layout: its type and where its body lies.
struct Box {
    std::string type;
    std::uint64_t body = 0, end = 0;
};

// The boxes from `at` to `end`, one after the other; a box that claims more
// than there is ends the walk (libheif says what is wrong with it).
std::vector<Box> boxes_in(const Input &input, std::uint64_t at, std::uint64_t end)
{
    std::vector<Box> found;
    while (end - at >= 8 && found.size() < 10000) {
        const std::vector<std::uint8_t> head = input.read(at, 16);
        if (head.size() < 8)
            break;
        std::uint64_t size = be32(head.data());
        Box box;
        box.type.assign(head.begin() + 4, head.begin() + 8);
        box.body = at + 8;
        if (size == 1) { // a 64-bit size follows
            if (head.size() < 16)
                break;
            size = static_cast<std::uint64_t>(be32(head.data() + 8)) << 32 | be32(head.data() + 12);
            box.body = at + 16;
        } else if (size == 0) { // to the end of what holds it
            size = end - at;
        }
        if (size < box.body - at || size > end - at)
            break;
        box.end = at + size;
        found.push_back(box);
        at = box.end;
    }
    return found;
}

const Box *first(const std::vector<Box> &boxes, const char *type)
{
    const auto box = std::find_if(boxes.begin(), boxes.end(), [&](const Box &b) { return b.type == type; });
    return box == boxes.end() ? nullptr : &*box;
}

} // namespace

bool heif_transformed(const Input &input)
{
    const std::vector<Box> top = boxes_in(input, 0, input.size());
    const Box *meta = first(top, "meta");
    if (meta == nullptr || meta->end - meta->body < 4)
        return false;
    const std::vector<Box> in_meta = boxes_in(input, meta->body + 4, meta->end); // after its version and flags
    const Box *pitm = first(in_meta, "pitm"), *iprp = first(in_meta, "iprp");
    if (pitm == nullptr || iprp == nullptr)
        return false;
    const std::vector<std::uint8_t> primary_field = input.read(pitm->body, 8);
    if (primary_field.size() < 6 || (primary_field[0] != 0 && primary_field.size() < 8))
        return false;
    const std::uint32_t primary = primary_field[0] == 0 ? be16(primary_field.data() + 4) : be32(primary_field.data() + 4);

    const std::vector<Box> in_iprp = boxes_in(input, iprp->body, iprp->end);
    const Box *ipco = first(in_iprp, "ipco");
    if (ipco == nullptr)
        return false;
    const std::vector<Box> properties = boxes_in(input, ipco->body, ipco->end);
    // What each property the primary image is associated with says.
    bool transformed = false;
    const auto take = [&](std::uint32_t index) { // 1 for the first property
        if (index == 0 || index > properties.size())
            return;
        const Box &property = properties[index - 1];
        const std::vector<std::uint8_t> value = input.read(property.body, 1);
        if (property.type == "irot" && !value.empty() && (value[0] & 3) != 0)
            transformed = true;
        else if (property.type == "imir" && !value.empty())
            transformed = true;
    };
    for (const Box &ipma : in_iprp) {
        if (ipma.type != "ipma")
            continue;
        // A phone's is a few hundred bytes; what is past 1 MiB is not looked at.
        const std::vector<std::uint8_t> body =
            input.read(ipma.body, static_cast<std::size_t>(std::min<std::uint64_t>(ipma.end - ipma.body, 1 << 20)));
        if (body.size() < 8)
            continue;
        const bool long_ids = body[0] >= 1, long_indices = (body[3] & 1) != 0;
        std::size_t at = 8;
        for (std::uint32_t entries = be32(body.data() + 4); entries > 0; --entries) {
            if (body.size() - at < (long_ids ? 5u : 3u))
                break;
            const std::uint32_t item = long_ids ? be32(body.data() + at) : be16(body.data() + at);
            at += long_ids ? 4 : 2;
            const unsigned associations = body[at++];
            if (body.size() - at < associations * (long_indices ? 2u : 1u))
                break;
            for (unsigned i = 0; i < associations; ++i, at += long_indices ? 2 : 1)
                if (item == primary)
                    take(long_indices ? be16(body.data() + at) & 0x7FFF : body[at] & 0x7F);
        }
    }
    return transformed;
}
