#pragma once

// Test helpers: PNG and JPEG files decoded by the libraries' own readers (independent of the
// writers under test) into 32-bit pixels (blue in the low byte, alpha 255), PNG chunk names, and
// the peak signal-to-noise ratio of two pictures' colours.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace kolt_test {

struct DecodedPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // empty when the file could not be decoded
};

inline DecodedPicture DecodePng(const std::vector<uint8_t>& file) {
    DecodedPicture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return picture;
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return picture;
    }
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.pixels = std::move(pixels);
    return picture;
}

struct DecodeJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

inline bool DecodeJpegInto(jpeg_decompress_struct* cinfo, DecodeJpegError* error, const std::vector<uint8_t>* file,
                           DecodedPicture* picture) {
    if (setjmp(error->jump)) return false;
    jpeg_mem_src(cinfo, file->data(), (unsigned long)file->size());
    jpeg_read_header(cinfo, TRUE);
    cinfo->out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(cinfo);
    picture->width = int(cinfo->output_width);
    picture->height = int(cinfo->output_height);
    picture->pixels.resize(size_t(picture->width) * size_t(picture->height));
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(picture->pixels.data() +
                                                  size_t(cinfo->output_scanline) * size_t(picture->width));
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

inline DecodedPicture DecodeJpeg(const std::vector<uint8_t>& file) {
    DecodedPicture picture;
    jpeg_decompress_struct cinfo;
    DecodeJpegError error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<DecodeJpegError*>(c->err)->jump, 1);
    };
    jpeg_create_decompress(&cinfo);
    if (!DecodeJpegInto(&cinfo, &error, &file, &picture)) picture = DecodedPicture{};
    jpeg_destroy_decompress(&cinfo);
    return picture;
}

// The chunk types of a PNG file in order ("IHDR", "PLTE", ...); empty when the signature is wrong.
inline std::vector<std::string> PngChunks(const std::vector<uint8_t>& file) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::vector<std::string> chunks;
    if (file.size() < 8 || !std::equal(signature, signature + 8, file.begin())) return chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const size_t length =
            size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
        chunks.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        at += 12 + length;
    }
    return chunks;
}

// The IHDR colour type (2 truecolour, 3 palette), or -1.
inline int PngColourType(const std::vector<uint8_t>& file) {
    return file.size() > 25 ? file[25] : -1;
}

// PSNR in dB over red, green and blue of two equally sized pictures of 32-bit pixels; 99 when equal.
inline double ColourPsnr(const uint32_t* a, int aPerRow, const uint32_t* b, int bPerRow, int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t p = a[size_t(y) * size_t(aPerRow) + size_t(x)],
                           q = b[size_t(y) * size_t(bPerRow) + size_t(x)];
            for (int shift = 0; shift < 24; shift += 8) {
                const double d = double((p >> shift) & 0xff) - double((q >> shift) & 0xff);
                sum += d * d;
            }
        }
    if (sum == 0) return 99;
    const double mse = sum / (3.0 * width * height);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace kolt_test
