/*
 * Turns rectangles of a 32-bit picture into compact bytes: four raw bytes for a flat colour,
 * otherwise a PNG, or a JPEG where that comes out smaller. EncodeBlocks deals rectangles out to
 * threads through a shared counter, and each result goes to its own slot. EncodeBlock tries the
 * palette PNG first, then truecolour, and a JPEG only when the PNG is bulky. libpng and libjpeg
 * leave by a jump on errors, so the encoding calls sit in small functions that call setjmp and own
 * nothing, while their callers own the buffers and library structures and release them on either
 * outcome.
 */
#include "client/appsharing/block_coder.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <jpeglib.h>
#include <libimagequant.h>
#include <png.h>

#include "client/core/debug.h"

namespace appsharing {

namespace {

// Rectangles with this many colours or fewer code smaller as truecolour PNG than with a palette.
constexpr unsigned kTruecolourColours = 4;
// Indices are stored as one byte each, so a palette can hold no more than this. The colour and
// alpha arrays in WritePalettePng are sized by it and rely on the quantiser being held to the same
// limit.
constexpr int kPaletteColours = 256;
// Serves as the quantiser's input and output gamma, and returns through liq_get_output_gamma into
// the gAMA chunk, so the file states the gamma its palette was made for.
constexpr double kGamma = 0.45455;
// More than BlockCapacity gives a 255 x 255 rectangle (255 * 255 * 4 = 260100 bytes), so image
// data that fits the capacity leaves the library as a single IDAT chunk.
constexpr size_t kZlibBuffer = 524288;

// The PNG writer's output: bytes append until the capacity, where the write fails.
struct PngOutput {
    std::vector<uint8_t>* out;
    size_t capacity;
    const IInstanceLog* log; // null: the library's complaints stay silent
};

void PngWrite(png_structp png, png_bytep data, size_t length) {
    PngOutput* output = static_cast<PngOutput*>(png_get_io_ptr(png));
    // The subtraction cannot wrap: the writers start with an empty vector and this check keeps its
    // size at or below capacity. png_error does not return, so a piece that does not fit is not
    // appended at all.
    if (length > output->capacity - output->out->size()) png_error(png, "output buffer full");
    output->out->insert(output->out->end(), data, data + length);
}

void PngError(png_structp png, png_const_charp message) {
    PngOutput* output = static_cast<PngOutput*>(png_get_error_ptr(png));
    if (output->log) output->log->LogWrite("ImageBuffer::r-libpng error: %s", message);
    // libpng requires that its error handler does not return. The jump lands in the setjmp of the
    // row writer that is running and makes it return false.
    png_longjmp(png, 1);
}

void PngWarning(png_structp png, png_const_charp message) {
    PngOutput* output = static_cast<PngOutput*>(png_get_error_ptr(png));
    if (output->log) output->log->LogWrite("ImageBuffer::r-libpng warning: %s", message);
}

// Owns the write and info structures of one PNG.
class PngWriter {
public:
    // Either creation can fail and leave its pointer null; the settings are then skipped, and a
    // caller has to check Ready or both pointers before writing.
    explicit PngWriter(PngOutput* output) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, output, PngError, PngWarning);
        if (png) info = png_create_info_struct(png);
        if (png && info) {
            png_set_write_fn(png, output, PngWrite, nullptr);
            png_set_compression_level(png, 9);
            png_set_compression_mem_level(png, 8);
            png_set_compression_strategy(png, 0);
            png_set_compression_buffer_size(png, kZlibBuffer);
            png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        }
    }
    // Runs after a failed write too: the jump ends inside the row writer, while this object lives
    // in that function's caller.
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool Ready() const { return png && info; }

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The library's jump lands here; kept apart from any object with a destructor.
bool WritePaletteRows(png_structp png, png_infop info, int width, int height, double gamma, png_colorp palette,
                      int entries, png_bytep alphas, int transparent, png_bytepp rows) {
    // setjmp gives 0 on the direct call and nonzero after a jump from PngError, so a failure in
    // the calls below comes out here as false.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_gAMA(png, info, gamma);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, entries);
    // PNG treats palette entries beyond the end of the tRNS list as opaque, so a fully opaque
    // palette needs no chunk.
    if (transparent > 0) png_set_tRNS(png, info, alphas, transparent, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

bool WriteTruecolourRows(png_structp png, png_infop info, int width, int height, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // png_write_png takes the rows from info, so they have to be attached first. They are only
    // borrowed and must stay alive until it returns.
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// JPEG: errors and a full buffer leave through the jump.
struct JpegError {
    // Has to stay the first member: the library knows only this part, and JpegErrorExit casts its
    // address back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Stands in for the library's default handler, which prints to stderr.
void JpegSilent(j_common_ptr) {}

struct JpegDestination {
    // First for the same reason as in JpegError: the callbacks cast cinfo->dest back to
    // JpegDestination.
    jpeg_destination_mgr manager;
    uint8_t* start;
    size_t capacity;
    size_t length;
};

void JpegInit(j_compress_ptr cinfo) {
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    d->manager.next_output_byte = d->start;
    d->manager.free_in_buffer = d->capacity;
}

// The buffer is full: starting over at its front would report a partial stream as whole.
boolean JpegFull(j_compress_ptr cinfo) {
    cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    return FALSE;
}

void JpegTerm(j_compress_ptr cinfo) {
    JpegDestination* d = reinterpret_cast<JpegDestination*>(cinfo->dest);
    // The library counts free_in_buffer down as it writes: with a capacity of 65536 and 60000
    // bytes left, the stream is 5536 bytes long. This runs from jpeg_finish_compress, so length
    // stays 0 when a jump cuts the stream short.
    d->length = d->capacity - d->manager.free_in_buffer;
}

bool CompressJpeg(jpeg_compress_struct* cinfo, JpegError* error, JpegDestination* destination, const uint32_t* pixels,
                  int pixelsPerRow, const BlockRect& rect, int quality) {
    if (setjmp(error->jump)) return false;
    cinfo->dest = &destination->manager;
    cinfo->image_width = JDIMENSION(rect.width);
    cinfo->image_height = JDIMENSION(rect.height);
    // Pixels go in as they are in memory (blue, green, red, unused); the library takes red, green
    // and blue from them.
    cinfo->input_components = 4;
    // Must be set before jpeg_set_defaults, which picks the stream's own colour space from it.
    cinfo->in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(cinfo);
    // Huffman tables fitted to the rectangle need a second pass, so the coded data, and with it a
    // full buffer, comes only in jpeg_finish_compress.
    cinfo->optimize_coding = TRUE;
    jpeg_set_quality(cinfo, quality, FALSE);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        const uint32_t* row = pixels + std::ptrdiff_t(rect.y + int(cinfo->next_scanline)) * pixelsPerRow + rect.x;
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(row))};
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

bool IsSolid(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect) {
    const uint32_t* origin = pixels + std::ptrdiff_t(rect.y) * pixelsPerRow + rect.x;
    // Alpha is masked off, so pixels that differ only in alpha count as one colour. The rectangle
    // must hold at least one pixel, since the first is read unconditionally.
    const uint32_t colour = origin[0] & 0xffffff;
    for (int y = 0; y < rect.height; y++) {
        const uint32_t* row = origin + std::ptrdiff_t(y) * pixelsPerRow;
        for (int x = 0; x < rect.width; x++)
            if ((row[x] & 0xffffff) != colour) return false;
    }
    return true;
}

// Whether the rectangle has more colours (alpha ignored) than a truecolour PNG codes best; stops at
// the first one over.
bool HasManyColours(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect) {
    uint32_t seen[kTruecolourColours + 1];
    unsigned count = 0;
    for (int y = 0; y < rect.height; y++) {
        const uint32_t* row = pixels + std::ptrdiff_t(rect.y + y) * pixelsPerRow + rect.x;
        for (int x = 0; x < rect.width; x++) {
            const uint32_t c = row[x] & 0xffffff;
            // At most four colours are ever stored, so the search stays short; a fifth distinct
            // one returns true before it would be added.
            if (std::find(seen, seen + count, c) != seen + count) continue;
            if (count == kTruecolourColours) return true;
            seen[count++] = c;
        }
    }
    return false;
}

// Owners of the quantiser's objects.
struct QuantiserFree {
    void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
    void operator()(liq_image* image) const { liq_image_destroy(image); }
    void operator()(liq_result* result) const { liq_result_destroy(result); }
};
template <class T>
using QuantiserPtr = std::unique_ptr<T, QuantiserFree>;

// The quantiser runs a team of threads of every core for each rectangle (OpenMP), and the team's
// waiting threads spin: on a busy machine most of a rectangle's time went to that. Rectangles are
// coded side by side instead (EncodeBlocks), each on one thread. The setting belongs to the calling
// thread; the quantiser brought the OpenMP runtime, which is asked for it by name.
void QuantiseOnThisThreadOnly() {
    thread_local bool done = false;
    if (done) return;
    // Set before the lookup, so a thread asks only once even when the function is not found. The
    // limit stays with the thread afterwards.
    done = true;
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

} // namespace

// A side below 128 counts as 128: 100 x 200 gives 128 * 200 * 4 = 102400 bytes, and the least
// possible result is 65536.
size_t BlockCapacity(int width, int height) {
    return size_t(width > 128 ? width : 128) * size_t(height > 128 ? height : 128) * 4;
}

bool WritePalettePng(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, size_t capacity,
                     const IInstanceLog* log, std::vector<uint8_t>& out) {
    out.clear();
    // False here is no error and is not logged; EncodeBlock goes on to the truecolour PNG.
    if (!HasManyColours(pixels, pixelsPerRow, rect)) return false;
    QuantiserPtr<liq_attr> attr(liq_attr_create_with_allocator(nullptr, nullptr));
    if (!attr || liq_set_max_colors(attr.get(), kPaletteColours) != LIQ_OK) {
        if (log) log->LogWrite("failed to create attributes...");
        return false;
    }
    // The quantiser reads red, green, blue, alpha; shared pictures are always opaque.
    const size_t width = size_t(rect.width), height = size_t(rect.height);
    // The quantiser's image refers to these rows without copying them, so rgba and rgbaRows are
    // declared before it and thus destroyed after it.
    std::vector<uint8_t> rgba(width * height * 4);
    std::vector<void*> rgbaRows(height);
    for (size_t y = 0; y < height; y++) {
        uint8_t* to = rgba.data() + y * width * 4;
        rgbaRows[y] = to;
        const uint32_t* from = pixels + std::ptrdiff_t(rect.y + int(y)) * pixelsPerRow + rect.x;
        for (size_t x = 0; x < width; x++) {
            *to++ = uint8_t(from[x] >> 16);
            *to++ = uint8_t(from[x] >> 8);
            *to++ = uint8_t(from[x]);
            *to++ = 0xff;
        }
    }
    QuantiseOnThisThreadOnly();
    QuantiserPtr<liq_image> image(
        liq_image_create_rgba_rows(attr.get(), rgbaRows.data(), rect.width, rect.height, kGamma));
    if (!image) return false;
    liq_result* quantised = nullptr;
    if (liq_image_quantize(image.get(), attr.get(), &quantised) != LIQ_OK) return false;
    QuantiserPtr<liq_result> result(quantised);
    liq_set_output_gamma(result.get(), kGamma);
    // Without dithering, equal pixels get equal indices, so flat areas stay uniform and deflate
    // packs them well.
    liq_set_dithering_level(result.get(), 0.0f);

    std::vector<uint8_t> indices(width * height);
    std::vector<png_bytep> rows(height);
    for (size_t y = 0; y < height; y++) rows[y] = indices.data() + y * width;
    if (liq_write_remapped_image_rows(result.get(), image.get(), rows.data()) != LIQ_OK) return false;
    // Read after the remapping, which may still adjust the palette. It belongs to result and is
    // valid only as long as that lives.
    const liq_palette* palette = liq_get_palette(result.get());
    png_color colours[kPaletteColours];
    png_byte alphas[kPaletteColours];
    int transparent = 0; // entries up to the last one that is not opaque
    for (unsigned i = 0; i < palette->count; i++) {
        colours[i] = png_color{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
        alphas[i] = palette->entries[i].a;
        // The tRNS list covers the front of the palette: alphas of 255, 0, 255 give 2, so two
        // entries are listed and the third is opaque by default.
        if (alphas[i] != 0xff) transparent = int(i) + 1;
    }
    const double gamma = liq_get_output_gamma(result.get());

    // Without a log libpng's own messages are dropped, and a failure, such as a file over
    // capacity, shows only as the line logged below.
    PngOutput output{&out, capacity, nullptr};
    PngWriter writer(&output);
    if (writer.Ready() && WritePaletteRows(writer.png, writer.info, rect.width, rect.height, gamma, colours,
                                           int(palette->count), alphas, transparent, rows.data()))
        return true;
    if (log) log->LogWrite("  error: failed writing image to");
    out.clear();
    return false;
}

bool WriteTruecolourPng(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, size_t capacity,
                        const IInstanceLog* log, std::vector<uint8_t>& out) {
    out.clear();
    PngOutput output{&out, capacity, log};
    PngWriter writer(&output);
    if (!writer.png) {
        if (log) log->LogWrite("png_create_write_struct_failed");
        return false;
    }
    if (!writer.info) {
        if (log) log->LogWrite("png_create_info_struct_failed");
        return false;
    }
    // Rows of red, green, blue without gaps: pixel 0xff102030 becomes 10 20 30, and its alpha is
    // dropped.
    std::vector<uint8_t> rgb(size_t(rect.width) * size_t(rect.height) * 3);
    std::vector<png_bytep> rows(size_t(rect.height));
    for (int y = 0; y < rect.height; y++) {
        uint8_t* to = rgb.data() + size_t(y) * size_t(rect.width) * 3;
        rows[size_t(y)] = to;
        const uint32_t* from = pixels + std::ptrdiff_t(rect.y + y) * pixelsPerRow + rect.x;
        for (int x = 0; x < rect.width; x++) {
            *to++ = uint8_t(from[x] >> 16);
            *to++ = uint8_t(from[x] >> 8);
            *to++ = uint8_t(from[x]);
        }
    }
    if (WriteTruecolourRows(writer.png, writer.info, rect.width, rect.height, rows.data())) return true;
    if (log) log->LogWrite("setjmp failed");
    return false;
}

bool WriteJpeg(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, int quality, size_t capacity,
               std::vector<uint8_t>& out) {
    // libjpeg writes through a raw pointer, so the vector gets its full size now and must not be
    // resized until compression is over.
    out.assign(capacity, 0);
    jpeg_compress_struct cinfo;
    JpegError error;
    // Set before jpeg_create_compress, which needs the handler and clears most of the structure.
    // For that reason dest is filled in later, by CompressJpeg.
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.manager.output_message = JpegSilent;
    JpegDestination destination{{}, out.data(), capacity, 0};
    destination.manager.init_destination = JpegInit;
    destination.manager.empty_output_buffer = JpegFull;
    destination.manager.term_destination = JpegTerm;
    jpeg_create_compress(&cinfo);
    const bool ok = CompressJpeg(&cinfo, &error, &destination, pixels, pixelsPerRow, rect, quality);
    jpeg_destroy_compress(&cinfo);
    out.resize(ok ? destination.length : 0);
    return ok;
}

BlockStatus EncodeBlock(const uint32_t* pixels, int pixelsPerRow, const BlockRect& rect, int jpegQuality,
                        const IInstanceLog* log, CodedBlock& out) {
    out.data.clear();
    if (IsSolid(pixels, pixelsPerRow, rect)) {
        // IsSolid ignores alpha, so the alpha sent is that of the top left pixel. 0xff102030
        // becomes the bytes ff 10 20 30.
        const uint32_t p = pixels[std::ptrdiff_t(rect.y) * pixelsPerRow + rect.x];
        out.coding = kCodingSolid;
        out.data = {uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        return BlockStatus::Coded;
    }
    const size_t capacity = BlockCapacity(rect.width, rect.height);
    std::vector<uint8_t> png;
    try {
        // Both PNG writers clear the vector, which keeps its capacity, so their output is appended
        // without another allocation.
        png.reserve(capacity);
    } catch (const std::bad_alloc&) {
        if (log) log->LogWrite("PNG: no memory for picMem");
        return BlockStatus::NoMemory;
    }
    // Rectangles of two to four colours leave the palette writer at once and go to truecolour, as
    // do those whose palette PNG fails or outgrows the capacity.
    if (!WritePalettePng(pixels, pixelsPerRow, rect, capacity, log, png) &&
        !WriteTruecolourPng(pixels, pixelsPerRow, rect, capacity, log, png))
        return BlockStatus::Skipped;

    // Bytes per 100 pixels, rounded down. At 128 x 128 (16384 pixels) a PNG of 2621 bytes gives 15
    // and is kept as it is; 2622 bytes give 16, and a JPEG is tried.
    const size_t ratio = png.size() * 100 / (size_t(rect.width) * size_t(rect.height));
    if (ratio > 15) {
        std::vector<uint8_t> jpeg;
        if (WriteJpeg(pixels, pixelsPerRow, rect, jpegQuality, capacity, jpeg) && jpeg.size() < png.size()) {
            out.coding = kCodingJpeg;
            out.data.assign(jpeg.begin(), jpeg.end()); // exact size: records live long
            return BlockStatus::Coded;
        }
    }
    out.coding = kCodingPng;
    // Copied, not moved: png would bring its whole reserved capacity along.
    out.data.assign(png.begin(), png.end());
    return BlockStatus::Coded;
}

std::vector<CodedRect> EncodeBlocks(const uint32_t* pixels, int pixelsPerRow, const std::vector<BlockRect>& rects,
                                    int jpegQuality, const IInstanceLog* log, unsigned threads) {
    std::vector<CodedRect> out(rects.size());
    std::atomic<size_t> next{0};
    auto code = [&] {
        // fetch_add gives each index to exactly one thread, so no two write the same slot and no
        // lock is needed. The log, though, can be called from several threads at once. A failure
        // stays in its rectangle's status and does not stop the others.
        for (size_t i; (i = next.fetch_add(1)) < rects.size();)
            out[i].status = EncodeBlock(pixels, pixelsPerRow, rects[i], jpegQuality, log, out[i].block);
    };
    // a rectangle takes a few milliseconds: a thread of its own pays for itself from the second
    const size_t helpers = std::min<size_t>(threads > 0 ? threads - 1 : 0, rects.size() / 2);
    std::vector<std::thread> workers;
    workers.reserve(helpers);
    for (size_t i = 0; i < helpers; i++) workers.emplace_back(code);
    code();
    // The workers use out, next and rects by reference, so they have to end before this function
    // returns.
    for (std::thread& t : workers) t.join();
    return out;
}

} // namespace appsharing
