#include "render_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace rtest {

// --- PNG files built byte by byte, so that any header can be claimed.

Bytes be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

Bytes chunk(const std::string& type, const Bytes& data) {
    Bytes body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

Bytes deflate(const Bytes& raw, int level) {
    uLongf size = compressBound(raw.size());
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), level);
    out.resize(size);
    return out;
}

// `count` zero bytes, deflated a piece at a time.
Bytes deflate_zeros(size_t count) {
    z_stream z{};
    deflateInit(&z, 1);
    const Bytes zeros(1 << 16, '\0');
    Bytes out, piece(1 << 16, '\0');
    int flush = Z_NO_FLUSH;
    do {
        size_t take = std::min(count, zeros.size());
        count -= take;
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(take);
        do {
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, flush);
            out.append(piece.data(), piece.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    return out;
}

Bytes png_file(uint32_t width, uint32_t height, int depth, int color_type, bool interlaced,
               const Bytes& chunks) {
    Bytes ihdr = be32(width) + be32(height) + static_cast<char>(depth) +
                 static_cast<char>(color_type) + Bytes(2, '\0') + static_cast<char>(interlaced);
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunks + chunk("IEND", "");
}

// A PNG whose every pixel holds `samples` (big-endian at 16 bits), with the
// given colour type, and `extra` chunks before the data.
Bytes png(uint32_t width, uint32_t height, int depth, int color_type,
          const std::vector<unsigned>& samples, const Bytes& extra) {
    Bytes row(1, '\0');  // filter: none
    for (uint32_t x = 0; x < width; ++x)
        for (unsigned s : samples)
            row += depth == 16 ? Bytes{static_cast<char>(s >> 8), static_cast<char>(s)}
                               : Bytes(1, static_cast<char>(s));
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y)
        raw += row;
    return png_file(width, height, depth, color_type, false, extra + chunk("IDAT", deflate(raw)));
}

// A PNG header claiming `width` x `height`, with a few bytes of data.
Bytes png_claiming(uint32_t width, uint32_t height, int depth, int color_type) {
    return png_file(width, height, depth, color_type, false,
                    chunk("IDAT", deflate(Bytes(8, '\0'))));
}

// --- EXR files written by OpenEXR: every pixel holds the channels' values.

Bytes exr(std::initializer_list<Flat> channels, int type, int compression, int width, int height,
          bool one_tile) {
    if (height == 0) height = width;
    Exr picture{width, height, {}, type, compression};
    for (const Flat& c : channels)
        picture.channels.push_back({c.name, {c.value}, c.uint});
    if (one_tile) picture.tile_w = width, picture.tile_h = height;
    return exr_bytes(picture);
}

// --- EXR files built byte by byte, for claims OpenEXR would not write.

Bytes le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

Bytes le64(uint64_t v) {
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}

Bytes attribute(const std::string& name, const std::string& type, const Bytes& value) {
    return name + '\0' + type + '\0' + le32(static_cast<uint32_t>(value.size())) + value;
}

// The header of a `width` x `height` picture of FLOAT channels `names` (in
// the sorted order a file keeps them), in scanlines, or in tiles of
// `tile_w` x `tile_h`; the offset table and chunks follow.
Bytes exr_header(std::initializer_list<const char*> names, int compression, uint32_t width,
                 uint32_t height, uint32_t tile_w, uint32_t tile_h) {
    Bytes channels;
    for (const char* name : names)
        channels += name + Bytes(1, '\0') + le32(2) + Bytes(4, '\0') + le32(1) + le32(1);
    Bytes window = le32(0) + le32(0) + le32(width - 1) + le32(height - 1);
    Bytes header =
        attribute("channels", "chlist", channels + '\0') +
        attribute("compression", "compression", Bytes(1, static_cast<char>(compression))) +
        attribute("dataWindow", "box2i", window) + attribute("displayWindow", "box2i", window) +
        attribute("lineOrder", "lineOrder", Bytes(1, '\0')) +
        attribute("pixelAspectRatio", "float", le32(0x3f800000)) +
        attribute("screenWindowCenter", "v2f", Bytes(8, '\0')) +
        attribute("screenWindowWidth", "float", le32(0x3f800000));
    if (tile_w > 0) header += attribute("tiles", "tiledesc", le32(tile_w) + le32(tile_h) + '\0');
    return le32(20000630) + le32(tile_w > 0 ? 2 | 0x200 : 2) + header + '\0';
}

// The same file with its data window set to (x0, y0) - (x1, y1).
Bytes with_window(Bytes file, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const std::string attribute("dataWindow\0box2i\0", 17);
    size_t at = file.find(attribute);
    EXPECT_NE(at, std::string::npos);
    at += attribute.size() + 4;  // past the size of the value
    for (int32_t v : {x0, y0, x1, y1}) {
        for (int i = 0; i < 4; ++i)
            file[at++] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    }
    return file;
}

// --- Files that claim a large picture and hold little of it: reading them
// must cost what they hold, not what they claim.

// One tile of 16384 x 16384 pixels, its data `payload`.
Bytes exr_big_tile(std::initializer_list<const char*> names, int compression,
                   const Bytes& payload) {
    Bytes header = exr_header(names, compression, 16384, 16384, 16384, 16384);
    return header + le64(header.size() + 8) + le32(0) + le32(0) + le32(0) + le32(0) +
           le32(static_cast<uint32_t>(payload.size())) + payload;
}

// 16384 x 16384 in scanlines of R, G, B, each chunk one line: its first
// `rows` lines and then zeros, to `size` bytes in all; the offsets are those
// of the whole picture.
Bytes exr_cut_claim(int rows, size_t size) {
    const uint32_t side = 16384, line = side * 3 * 4;
    Bytes file = exr_header({"B", "G", "R"}, 0, side, side);
    uint64_t first = file.size() + uint64_t{8} * side;
    for (uint64_t y = 0; y < side; ++y)
        file += le64(first + y * (8 + line));
    for (int y = 0; y < rows; ++y)
        file += le32(y) + le32(line) + Bytes(line, '\0');
    return file + Bytes(size - std::min(size, file.size()), '\0');
}

// 16384 x 16384 grey: its first `rows` rows, then the end of the data; a
// private chunk pads it to `size` bytes.
Bytes png_cut_claim(int rows, size_t size) {
    Bytes idat = chunk("IDAT", deflate(Bytes(size_t{16385} * rows, '\0')));
    return png_file(16384, 16384, 8, 0, false,
                    chunk("prVt", Bytes(size - std::min(size, idat.size() + 90), 'x')) + idat);
}

// Renders Mix with W exactly 1 through the texture, which the pane then
}  // namespace rtest
