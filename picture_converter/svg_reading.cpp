#include "svg_reading.hpp"

#include "byte_order.hpp"
#include "jpeg_header.hpp"
#include "libvips.hpp"

#include <glib.h>
#include <librsvg/rsvg.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// An SVG within an SVG within ... is read to this depth; deeper ones are
// not looked into (librsvg itself draws an SVG's <image> of SVG only so far).
const int most_depth = 4;

bool starts_without_case(const std::string &text, std::size_t at, const char *start)
{
    const std::size_t length = std::strlen(start);
    if (text.size() - std::min(text.size(), at) < length)
        return false;
    for (std::size_t k = 0; k < length; ++k)
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != start[k])
            return false;
    return true;
}

bool ascii_whitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string stripped(const std::string &text, bool (*strip)(char))
{
    std::size_t from = 0, to = text.size();
    while (from < to && strip(text[from]))
        ++from;
    while (to > from && strip(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// From `from` on.
std::string percent_decoded(const std::string &text, std::size_t from)
{
    std::string out;
    out.reserve(text.size() - from);
    for (std::size_t k = from; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size() && hex_digit(text[k + 1]) >= 0 && hex_digit(text[k + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[k + 1]) << 4 | hex_digit(text[k + 2]));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

// A data: URL's body, decoded as the URL standard's data: URL processor
// decodes it: false for what is not one. Its fragment is not the body's.
bool data_url_body(const std::string &url, std::string &media_type, std::string &body)
{
    // As a URL parser takes it: C0 controls and spaces off its ends, tabs
    // and line breaks anywhere dropped. What is no data: URL (a whole style
    // sheet) is told so before it is copied.
    const auto dropped = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    std::size_t at = 0;
    while (at < url.size() && static_cast<unsigned char>(url[at]) <= 0x20)
        ++at;
    for (const char *scheme = "data:"; *scheme != '\0'; ++at)
        if (at == url.size() || (!dropped(url[at]) && std::tolower(static_cast<unsigned char>(url[at])) != *scheme++))
            return false;
    std::string text = url.substr(at);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.pop_back();
    text.erase(std::remove_if(text.begin(), text.end(), dropped), text.end());
    text.resize(std::min(text.size(), text.find('#')));
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    media_type = stripped(text.substr(0, comma), ascii_whitespace);
    body = percent_decoded(text, comma + 1);
    // ";base64" at the media type's end, in any case, spaces before it allowed.
    std::string lower = media_type;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.size() < 6 || lower.compare(lower.size() - 6, 6, "base64") != 0)
        return true;
    std::size_t before = lower.size() - 6;
    while (before > 0 && lower[before - 1] == ' ')
        --before;
    if (before == 0 || lower[before - 1] != ';')
        return true;
    std::string decoded(body.size() / 4 * 3 + 3, '\0');
    gint state = 0;
    guint save = 0;
    decoded.resize(g_base64_decode_step(body.data(), body.size(), reinterpret_cast<guchar *>(&decoded[0]), &state, &save));
    body = std::move(decoded);
    return true;
}

// CSS's escapes undone: a backslash and up to 6 hex digits (and one space
// after them), or a backslash and the character it escapes.
std::string css_unescaped(const std::string &text)
{
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\\' || k + 1 == text.size()) {
            out += text[k];
            continue;
        }
        std::size_t digits = 0;
        unsigned long code = 0;
        while (digits < 6 && k + 1 + digits < text.size() && hex_digit(text[k + 1 + digits]) >= 0)
            code = code * 16 + static_cast<unsigned long>(hex_digit(text[k + 1 + digits++]));
        if (digits == 0) {
            if (text[k + 1] != '\n')
                out += text[k + 1];
            ++k;
            continue;
        }
        k += digits;
        if (k + 1 < text.size() && ascii_whitespace(text[k + 1]))
            ++k;
        gchar utf8[8] = {};
        out.append(utf8, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(code <= 0x10ffff ? code : 0xfffd), utf8)));
    }
    return out;
}

// The URLs of a CSS text's url()s.
std::vector<std::string> css_urls(const std::string &css)
{
    std::vector<std::string> urls;
    for (std::size_t at = 0; (at = [&] {
             for (std::size_t k = at; k + 4 <= css.size(); ++k)
                 if (starts_without_case(css, k, "url("))
                     return k;
             return std::string::npos;
         }()) != std::string::npos;) {
        std::size_t from = at + 4;
        while (from < css.size() && ascii_whitespace(css[from]))
            ++from;
        std::size_t to;
        if (from < css.size() && (css[from] == '"' || css[from] == '\'')) {
            to = css.find(css[from], from + 1);
            ++from;
        } else {
            to = css.find(')', from);
        }
        if (to == std::string::npos)
            to = css.size();
        urls.push_back(css.substr(from, to - from));
        at = to;
    }
    return urls;
}

bool read_svg(const std::string &name, const Input &input, int depth);

// An embedded picture, refused from the size its first bytes declare: of
// PNG, JPEG and GIF, the kinds within gdk-pixbuf's reach here (any other is
// never decoded); an SVG is read as one.
void refuse_embedded(const std::string &name, const std::string &media_type, const std::string &body, int depth)
{
    const auto *b = reinterpret_cast<const unsigned char *>(body.data());
    long width = 0, height = 0;
    double bytes_a_pixel = 8, more = 0;
    const char *kind = "";
    if (body.size() >= 24 && std::memcmp(b, "\x89PNG", 4) == 0) {
        width = static_cast<long>(be32(b + 16)), height = static_cast<long>(be32(b + 20)), kind = "PNG";
    } else if (body.size() >= 10 && std::memcmp(b, "GIF8", 4) == 0) {
        width = static_cast<long>(le16(b + 6)), height = static_cast<long>(le16(b + 8)), kind = "GIF";
    } else if (body.size() >= 3 && b[0] == 0xff && b[1] == 0xd8) {
        const JpegHeader header = jpeg_header(Input(name, b, body.size()));
        width = header.width, height = header.height, kind = "JPEG";
        if (header.multiple_scans)
            more = header.coefficient_bytes;
    } else {
        const std::string start = stripped(body.substr(0, 256), ascii_whitespace);
        if (depth < most_depth && (media_type.find("svg") != std::string::npos || start.rfind("<", 0) == 0 ||
                                   start.rfind("\x1f\x8b", 0) == 0))
            read_svg(name, Input(name, b, body.size()), depth + 1);
        return;
    }
    refuse_whole(name, std::labs(width), std::labs(height), std::string("an embedded ") + kind + "'s pixels (decoded, then drawn)",
                 static_cast<double>(std::labs(width)) * std::labs(height) * bytes_a_pixel + more);
}

// What one read of an SVG has found: whether its root is <svg> (any other
// stops it), and the first refusal, which stops it too. Of its text only a
// style sheet's is kept: librsvg reads no other as CSS, and a <desc> may
// hold all of the file's 256 MiB.
struct Reading {
    std::string name;
    int depth = 0;
    bool rooted = false, svg = false; // its root seen; that root <svg>
    std::string refusal;
    int within_style = 0; // elements open from a <style> in (and it)
    std::string style_sheet; // the text of the <style> being read
    xmlParserCtxtPtr context = nullptr;
};

// libxml2's own SAX steps (the document, its entities) take the parser's
// context as theirs: ours is kept in it.
Reading &reading_of(void *context)
{
    return *static_cast<Reading *>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

template <typename Check> void refusing(Reading &reading, Check check)
{
    if (!reading.refusal.empty())
        return;
    try {
        check();
    } catch (const Failure &refused) {
        reading.refusal = refused.what();
        xmlStopParser(reading.context);
    }
}

void refuse_data_url(Reading &reading, const std::string &url)
{
    std::string media_type, body;
    if (data_url_body(url, media_type, body))
        refuse_embedded(reading.name, media_type, body, reading.depth);
}

// Every URL a value may name: the whole of it (an href), and each CSS url()
// in it, as it is and with CSS's escapes undone (copied only where it has one).
void refuse_named_pictures(Reading &reading, const std::string &value)
{
    refusing(reading, [&] {
        refuse_data_url(reading, value);
        for (const std::string &url : css_urls(value))
            refuse_data_url(reading, url);
        if (value.find('\\') != std::string::npos)
            for (const std::string &url : css_urls(css_unescaped(value)))
                refuse_data_url(reading, url);
    });
}

void element_started(void *context, const xmlChar *local_name, const xmlChar *, const xmlChar *, int, const xmlChar **,
                     int attribute_count, int, const xmlChar **attributes)
{
    Reading &reading = reading_of(context);
    if (!reading.rooted) {
        // librsvg draws nothing of a document of another root.
        reading.rooted = true;
        reading.svg = std::strcmp(reinterpret_cast<const char *>(local_name), "svg") == 0;
        if (!reading.svg) {
            xmlStopParser(reading.context);
            return;
        }
    }
    if (reading.within_style > 0 || std::strcmp(reinterpret_cast<const char *>(local_name), "style") == 0)
        ++reading.within_style;
    // Each attribute is five pointers: its local name, prefix, namespace,
    // value and the value's end.
    for (int k = 0; k < attribute_count; ++k) {
        const xmlChar **attribute = attributes + 5 * k;
        refuse_named_pictures(reading, std::string(reinterpret_cast<const char *>(attribute[3]),
                                                   reinterpret_cast<const char *>(attribute[4])));
    }
}

void element_ended(void *context, const xmlChar *, const xmlChar *, const xmlChar *)
{
    Reading &reading = reading_of(context);
    if (reading.within_style == 0 || --reading.within_style > 0)
        return;
    refuse_named_pictures(reading, reading.style_sheet);
    std::string().swap(reading.style_sheet);
}

void characters(void *context, const xmlChar *text, int length)
{
    Reading &reading = reading_of(context);
    if (reading.within_style > 0)
        reading.style_sheet.append(reinterpret_cast<const char *>(text), static_cast<std::size_t>(length));
}

// No entity of another file is read: the SVG is read as it stands.
xmlParserInputPtr no_external_entity(const char *, const char *, xmlParserCtxtPtr)
{
    return nullptr;
}

// libxml2's reading, the loader of external entities it replaces, and the
// unpacking of an SVGZ, given back however the reading ends.
struct Parsing {
    Reading &reading;
    xmlExternalEntityLoader loader = xmlGetExternalEntityLoader();
    z_stream gzip{};
    bool gzipped = false;
    explicit Parsing(Reading &reading) : reading(reading) { xmlSetExternalEntityLoader(no_external_entity); }
    ~Parsing()
    {
        if (gzipped)
            inflateEnd(&gzip);
        xmlSetExternalEntityLoader(loader);
        if (reading.context->myDoc != nullptr)
            xmlFreeDoc(reading.context->myDoc);
        xmlFreeParserCtxt(reading.context);
    }
    Parsing(const Parsing &) = delete;
    Parsing &operator=(const Parsing &) = delete;
};

bool gzipped(const Input &input)
{
    return input.size() >= 2 && input.bytes()[0] == 0x1f && input.bytes()[1] == 0x8b;
}

// One read of an SVG through libxml2, as librsvg reads it (its entities and
// character references, no network nor other file, libxml2's own limits on
// sizes; an SVGZ unpacked as it goes): whether its root is <svg>. Throws
// the first refusal of what it embeds.
bool read_svg(const std::string &name, const Input &input, int depth)
{
    xmlSAXHandler handler{};
    xmlSAXVersion(&handler, 2); // entities and the document's type as libxml2 keeps them
    handler.startElementNs = element_started;
    handler.endElementNs = element_ended;
    handler.characters = characters;
    handler.cdataBlock = characters;
    handler.ignorableWhitespace = nullptr;
    handler.comment = nullptr;
    handler.processingInstruction = nullptr;
    handler.reference = nullptr;
    handler.warning = nullptr;
    handler.error = nullptr;
    handler.serror = nullptr;
    Reading reading;
    reading.name = name;
    reading.depth = depth;
    reading.context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    if (reading.context == nullptr)
        throw Failure(name + ": out of memory");
    reading.context->_private = &reading;
    Parsing parsing(reading);
    xmlCtxtUseOptions(reading.context, XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    parsing.gzipped = gzipped(input);
    if (parsing.gzipped && inflateInit2(&parsing.gzip, 16 + MAX_WBITS) != Z_OK) {
        parsing.gzipped = false;
        return false;
    }
    z_stream &gzip = parsing.gzip;
    std::vector<std::uint8_t> unpacked(parsing.gzipped ? 1 << 16 : 0);
    const auto parsed = [&](const std::uint8_t *bytes, std::size_t size) {
        return xmlParseChunk(reading.context, reinterpret_cast<const char *>(bytes), static_cast<int>(size), 0) == 0 &&
               reading.refusal.empty() && !(reading.rooted && !reading.svg);
    };
    bool going = true;
    for (std::uint64_t at = 0; going && at < input.size();) {
        const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(input.size() - at, 1 << 20));
        const std::uint8_t *bytes = input.bytes() + at;
        at += block;
        if (!parsing.gzipped) {
            going = parsed(bytes, block);
            continue;
        }
        gzip.next_in = const_cast<Bytef *>(bytes);
        gzip.avail_in = static_cast<uInt>(block);
        // Unpacked while it is read or there is more of it to give.
        for (bool full = true; going && (gzip.avail_in > 0 || full);) {
            gzip.next_out = unpacked.data();
            gzip.avail_out = static_cast<uInt>(unpacked.size());
            const int inflated = inflate(&gzip, Z_NO_FLUSH);
            full = gzip.avail_out == 0;
            going = parsed(unpacked.data(), unpacked.size() - gzip.avail_out) && inflated == Z_OK;
        }
    }
    if (going)
        xmlParseChunk(reading.context, nullptr, 0, 1);
    if (!reading.refusal.empty())
        throw Failure(reading.refusal);
    return reading.svg;
}

// A length as libvips' SVG loader takes it, where librsvg gives none in
// pixels: at its 72 dpi, an em 12 pixels (librsvg's own font size), none for
// a percentage (of a viewport still unknown).
double loader_pixels(const RsvgLength &length)
{
    switch (length.unit) {
    case RSVG_UNIT_PX: return length.length;
    case RSVG_UNIT_EM: return length.length * 12;
    case RSVG_UNIT_EX: return length.length * 6;
    case RSVG_UNIT_IN: return length.length * 72;
    case RSVG_UNIT_CM: return length.length * 72 / 2.54;
    case RSVG_UNIT_MM: return length.length * 72 / 25.4;
    case RSVG_UNIT_PT: return length.length;
    case RSVG_UNIT_PC: return length.length * 12;
    default: return 0;
    }
}

// The size libvips' SVG loader draws the picture at, worked out as it works
// it out from what librsvg says, in floating point: its header holds whole
// numbers, which wrap past 2^31 (3e9 pixels wide is 1 there). First
// librsvg's own intrinsic size in pixels (its root's width and height, in
// any unit, however CSS sets them, ems of the root's font size); else its
// width or height with its viewBox's aspect; else its viewBox; else what its
// drawing covers.
void refuse_drawn_size(const Opened &opened)
{
    const std::unique_ptr<GInputStream, void (*)(void *)> stream(
        vips_g_input_stream_new_from_source(source_of(opened).get_source()), g_object_unref);
    GError *error = nullptr;
    const std::unique_ptr<RsvgHandle, void (*)(void *)> handle(
        rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error), g_object_unref);
    if (!handle) {
        g_clear_error(&error); // libvips, reading it next, says why
        return;
    }
    rsvg_handle_set_dpi(handle.get(), 72);
    double width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
        RsvgLength length_across{}, length_down{};
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_width, &length_across, &has_height, &length_down,
                                             &has_viewbox, &box);
        width = has_width ? loader_pixels(length_across) : 0;
        height = has_height ? loader_pixels(length_down) : 0;
        if (width > 0 && height <= 0 && has_viewbox)
            height = width * box.height / box.width;
        else if (height > 0 && width <= 0 && has_viewbox)
            width = height * box.width / box.height;
        else if (width <= 0 && height <= 0 && has_viewbox)
            width = box.width, height = box.height;
        if (!(width > 0 && height > 0)) {
            RsvgRectangle ink{};
            rsvg_handle_get_geometry_for_element(handle.get(), nullptr, &ink, nullptr, nullptr);
            width = ink.x + ink.width;
            height = ink.y + ink.height;
        }
    }
    // Rounded as libvips rounds it; what is no number is past any bound.
    const auto side = [](double pixels) {
        return std::isnan(pixels) ? max_side + 1 : static_cast<long>(std::min(std::fabs(pixels) + 0.5, 1e18));
    };
    if (side(width) > max_side || side(height) > max_side)
        refuse_size(opened.name, side(width), side(height), max_decoded_pixels);
}

} // namespace

bool svg_document(const Input &input)
{
    return !gzipped(input) && read_svg(input.name(), input, 0);
}

void refuse_svg_sizes(const Opened &opened, const Input &input)
{
    if (gzipped(input)) // found by libvips, which knows an SVGZ, not read as it was
        read_svg(opened.name, input, 0);
    refuse_drawn_size(opened);
}
