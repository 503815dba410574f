/*
 * Reads each picture in a child process and carries its fitted pixels back as packed bytes.
 * read_apart gives work_apart one piece per file, whose work is read_one. It then hands each
 * answer to unpacked. unpacked reads the fields in the order read_one wrote them: for each place,
 * the summary, the transparent and enlarged flags, the width and height, then width times height
 * ARGB numbers. A change to either function must be made to both.
 */
#include "reading_apart.hpp"

#include "libvips.hpp"
#include "opening.hpp"
#include "working_apart.hpp"

#include <utility>

namespace {

// A picture opened and fitted to each of its places, in its reader: the
// fitted pictures, packed.
std::string read_one(const ToRead &picture)
{
    const std::string &file = picture.file;
    try {
        // The kind first, so that a reader that crashes is named.
        Opened opened = find_picture_file(file);
        worker_is(std::string("the ") + kind_name(opened.kind) + " reader");
        opened = open_found(std::move(opened));
        Packing packed;
        for (const ToFit &to_fit : picture.places) {
            const Fitted fitted = fit_picture(opened, *to_fit.place, to_fit.fitting);
            packed.text(fitted.summary).number(fitted.transparent ? 1 : 0).number(fitted.enlarged ? 1 : 0);
            packed.number(static_cast<std::uint32_t>(fitted.picture.width));
            packed.number(static_cast<std::uint32_t>(fitted.picture.height));
            for (std::uint32_t argb : fitted.picture.argb)
                packed.number(argb);
        }
        return packed.bytes;
    } catch (const vips::VError &error) {
        // A libvips error becomes one line that names the file.
        throw Failure(file + ": " + vips_reason(error));
    }
}

// What read_one packed, each picture within the screen's size.
std::vector<Fitted> unpacked(const ToRead &picture, const std::string &answer)
{
    Unpacking unpacking(answer);
    std::vector<Fitted> all(picture.places.size());
    for (Fitted &fitted : all) {
        fitted.summary = unpacking.text();
        fitted.transparent = unpacking.number() != 0;
        fitted.enlarged = unpacking.number() != 0;
        const std::uint32_t width = unpacking.number(), height = unpacking.number();
        // A size larger than the screen stops the reading before the buffer is resized, so a
        // garbled answer can't ask for a huge allocation.
        if (width > static_cast<std::uint32_t>(screen_width) || height > static_cast<std::uint32_t>(screen_height))
            break;
        fitted.picture.width = static_cast<int>(width);
        fitted.picture.height = static_cast<int>(height);
        fitted.picture.argb.resize(static_cast<std::size_t>(width) * height);
        for (std::uint32_t &argb : fitted.picture.argb)
            argb = unpacking.number();
    }
    // A short answer or bytes left over mean the answer doesn't match read_one's layout.
    if (!unpacking.whole() || !unpacking.at_end())
        throw Failure(picture.file + ": its reader's answer does not hold together");
    return all;
}

} // namespace

std::vector<std::vector<Fitted>> read_apart(const std::vector<ToRead> &pictures)
{
    std::vector<WorkApart> pieces;
    for (const ToRead &picture : pictures)
        pieces.push_back({picture.file, "", [&picture] { return read_one(picture); }});
    const std::vector<std::string> answers = work_apart(pieces);
    std::vector<std::vector<Fitted>> fitted;
    for (std::size_t i = 0; i < pictures.size(); ++i)
        fitted.push_back(unpacked(pictures[i], answers[i]));
    return fitted;
}
