// PNG and JPEG through libpng and libjpeg-turbo, tried after the classic readers; Radiance
// HDR is recognised and refused. Both libraries report fatal errors by longjmp, so no C++
// object with a destructor may live across a setjmp in this file.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include "image/ImageReaders.h"
#include "runtime/Heap.h"
#include "runtime/Log.h"

namespace {

// ---- PNG -------------------------------------------------------------------------------

struct PngSource {
    const uint8_t* p;
    // pos counts the bytes already handed out and never exceeds n, which lets PngRead compute n -
    // pos without wrapping.
    size_t n, pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t len) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // Compares with the bytes left instead of testing pos + len against n, a sum that could wrap.
    // png_error does not return: it goes through PngError and lands in the setjmp of PngRun.
    if (len > src->n - src->pos) png_error(png, "file is truncated");
    std::memcpy(out, src->p + src->pos, len);
    src->pos += len;
}

// libpng needs an error handler that does not return. The message is copied into the ImageRefusal
// before the jump, because libpng's state is destroyed right after it.
void PngError(png_structp png, png_const_charp msg) {
    static_cast<ImageRefusal*>(png_get_error_ptr(png))->Say("%s", msg);
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp msg) {
    LogMessage(LOG_DEBUG, "PNG: %s", msg);
}

// Sets up the transforms (8 bits, palette expanded, B-G-R byte order) and reports the
// resulting format. Runs inside the caller's setjmp.
unsigned PngSetup(png_structp png, png_infop info) {
    // Set before png_read_info so that libpng already rejects an oversized header while parsing
    // it.
    png_set_user_limits(png, kGrMaxSide, kGrMaxSide);
    png_read_info(png, info);
    // Expansion turns palette entries into RGB, grey below 8 bits into 8 bits and a tRNS chunk
    // into a real alpha channel. A palette file with tRNS therefore ends up as GR_ARGB8888 and one
    // without as GR_RGB888.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_bgr(png);
    // Must follow the transform calls: from here on the colour type and row size libpng reports
    // describe the transformed output, which the switch below and PngRun's row check rely on.
    png_read_update_info(png, info);
    switch (png_get_color_type(png, info)) {
        case PNG_COLOR_TYPE_GRAY:
            return GR_L8;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return GR_AL88;
        case PNG_COLOR_TYPE_RGB:
            return GR_RGB888;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return GR_ARGB8888;
        default:
            return GR_FORMAT_NONE;
    }
}

// Serves both check and decode: with out null it stops after the header, otherwise it also decodes
// and hands the caller a new image. A false return with why still empty means the signature did
// not match.
bool PngRun(const uint8_t* p, size_t n, ImageHeader& h, GrImage** out, ImageRefusal& why) {
    if (n < 8 || png_sig_cmp(p, 0, 8)) return false;
    // libpng's own words for a size over the limit do not give the size.
    if (n >= 24 && !std::memcmp(p + 12, "IHDR", 4)) {
        uint32_t w = Be32(p + 16), hh = Be32(p + 20);
        if (w > kGrMaxSide || hh > kGrMaxSide)
            return why.Say("%u x %u is larger than %u per side", w, hh, kGrMaxSide);
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &why, PngError, PngWarning);
    if (!png) return why.Say("no memory for the decoder");
    png_infop info = png_create_info_struct(png);
    PngSource src{p, n, 0};
    // Volatile because both pointers change after setjmp and are read after the longjmp; otherwise
    // their values there would be indeterminate and the cleanup could leak or free a wild pointer.
    GrImage* volatile img = nullptr;
    png_bytep* volatile rows = nullptr;
    // One cleanup for a missing info struct and for errors raised further down. The null tests let
    // it run at each stage: before the image exists, with the image alone, or with the row table
    // too.
    if (!info || setjmp(png_jmpbuf(png))) {
        if (rows) QM_FREE(rows);
        if (img) GrImageFree(img);
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, PngRead);
    h.format = PngSetup(png, info);
    h.width = png_get_image_width(png, info);
    h.height = png_get_image_height(png, info);
    if (h.format == GR_FORMAT_NONE || !h.width || !h.height || h.width > kGrMaxSide ||
        h.height > kGrMaxSide)
        png_error(png, "unsupported colour type or size");
    // libpng writes rowbytes bytes through each row pointer, so the image's pitch has to agree. An
    // RGB row of 5 pixels must be 15 bytes in both.
    if (png_get_rowbytes(png, info) != GrRowPitch(h.format, h.width))
        png_error(png, "unexpected row size");
    if (out) {
        img = GrImageAllocate(h.format, h.width, h.height, 1);
        if (!img) png_error(png, "image too large");
        // png_read_image takes a pointer for every row because an interlaced file visits the rows
        // in several passes.
        rows = static_cast<png_bytep*>(QM_ALLOC(sizeof(png_bytep) * h.height, 0));
        for (unsigned y = 0; y < h.height; ++y)
            rows[y] = GrImageLevel(img, 0) + size_t(y) * img->pitch[0];
        png_read_image(png, rows);
        QM_FREE(rows);
        rows = nullptr;
        *out = img;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool PngCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    return PngRun(p, n, h, nullptr, why);
}
// Parses the header again instead of using the checked one, so nothing has to survive from
// PngCheck.
bool PngDecode(const uint8_t* p, size_t n, const ImageHeader&, GrImage** out, ImageRefusal& why) {
    ImageHeader h;
    return PngRun(p, n, h, out, why);
}

// ---- JPEG ------------------------------------------------------------------------------

struct JpegError {
    // Has to stay the first member: libjpeg only holds the jpeg_error_mgr pointer, and JpegExit
    // casts it back to the whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    ImageRefusal* why;
};

// error_exit must not return to libjpeg. The text is formatted while cinfo is still alive, then
// the jump leads to JpegRun's cleanup.
void JpegExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    err->why->Say("%s", text);
    longjmp(err->jump, 1);
}
// Replaces libjpeg's default, which prints to stderr.
void JpegOutput(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    LogMessage(LOG_DEBUG, "JPEG: %s", text);
}

bool JpegRun(const uint8_t* p, size_t n, ImageHeader& h, GrImage** out, ImageRefusal& why) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) return false;
    jpeg_decompress_struct cinfo;
    JpegError err;
    err.why = &why;
    // jpeg_std_error fills in all the callbacks, so the two overrides come after it. The error
    // manager must be in place before jpeg_create_decompress, which can already report errors.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegExit;
    err.mgr.output_message = JpegOutput;
    GrImage* volatile img = nullptr;
    uint8_t* volatile cmyk = nullptr;
    if (setjmp(err.jump)) {
        if (cmyk) QM_FREE(cmyk);
        if (img) GrImageFree(img);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, p, static_cast<unsigned long>(n));
    jpeg_read_header(&cinfo, TRUE);
    bool isCmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        h.format = GR_L8;
    } else if (isCmyk) {
        // libjpeg converts YCCK to CMYK but not CMYK to RGB, so these files are decoded as four
        // channels and the scanline loop below does the rest.
        cinfo.out_color_space = JCS_CMYK;
        h.format = GR_RGB888;
    } else {
        cinfo.out_color_space = JCS_EXT_BGR;
        h.format = GR_RGB888;
    }
    h.width = cinfo.image_width;
    h.height = cinfo.image_height;
    if (!h.width || !h.height || h.width > kGrMaxSide || h.height > kGrMaxSide ||
        !GrImageBytes(h.format, h.width, h.height, 1, 1, 1)) {
        jpeg_destroy_decompress(&cinfo);
        if (!h.width || !h.height) return why.Say("%u x %u has no pixels", h.width, h.height);
        return why.Say("%u x %u is larger than %u per side", h.width, h.height, kGrMaxSide);
    }
    if (out) {
        img = GrImageAllocate(h.format, h.width, h.height, 1);
        if (!img) {
            why.Say("no memory for the image");
            // Takes the same way out as a libjpeg error, so the cleanup is written once.
            longjmp(err.jump, 1);
        }
        jpeg_start_decompress(&cinfo);
        if (isCmyk) cmyk = static_cast<uint8_t*>(QM_ALLOC(size_t(h.width) * 4, 0));
        // Adobe writes CMYK inverted; without its marker the values are plain ink amounts.
        bool inverted = cinfo.saw_Adobe_marker;
        while (cinfo.output_scanline < cinfo.output_height) {
            // Computed before the read, because jpeg_read_scanlines advances output_scanline.
            uint8_t* row = GrImageLevel(img, 0) + size_t(cinfo.output_scanline) * img->pitch[0];
            JSAMPROW line = isCmyk ? cmyk : row;
            jpeg_read_scanlines(&cinfo, &line, 1);
            if (isCmyk) {
                for (unsigned x = 0; x < h.width; ++x) {
                    // c holds the light each ink lets through, 255 meaning no ink, which is how
                    // the inverted files already store it.
                    unsigned c[4];
                    for (unsigned i = 0; i < 4; ++i)
                        c[i] = inverted ? cmyk[4 * x + i] : 255 - cmyk[4 * x + i];
                    // Blue, green and red come from yellow, magenta and cyan, each dimmed by
                    // black; adding 127 rounds to nearest. Values 128 and 128 give (16384 + 127) /
                    // 255 = 64.
                    row[3 * x + 0] = uint8_t((c[2] * c[3] + 127) / 255);
                    row[3 * x + 1] = uint8_t((c[1] * c[3] + 127) / 255);
                    row[3 * x + 2] = uint8_t((c[0] * c[3] + 127) / 255);
                }
            }
        }
        jpeg_finish_decompress(&cinfo);
        if (cmyk) QM_FREE(cmyk);
        cmyk = nullptr;
        *out = img;
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool JpegCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal& why) {
    return JpegRun(p, n, h, nullptr, why);
}
bool JpegDecode(const uint8_t* p, size_t n, const ImageHeader&, GrImage** out, ImageRefusal& why) {
    ImageHeader h;
    return JpegRun(p, n, h, out, why);
}

// ---- Radiance HDR ----------------------------------------------------------------------

// Recognised so that the refusal names the reason: no pixel format holds floating-point
// colour, and clamping to 8 bits would throw away the range the file exists for.
bool HdrCheck(const uint8_t* p, size_t n, ImageHeader& h, ImageRefusal&) {
    if (!((n >= 10 && !std::memcmp(p, "#?RADIANCE", 10)) ||
          (n >= 6 && !std::memcmp(p, "#?RGBE", 6))))
        return false;
    // Succeeds without a format or size and leaves why alone; the refusal text comes from
    // HdrDecode.
    h.format = GR_FORMAT_NONE;
    return true;
}
bool HdrDecode(const uint8_t*, size_t, const ImageHeader&, GrImage**, ImageRefusal& why) {
    return why.Say("Radiance images are not supported (no floating-point colour format)");
}

}  // namespace

const ImageReader kPngReader = {"PNG", PngCheck, PngDecode};
const ImageReader kJpegReader = {"JPEG", JpegCheck, JpegDecode};
const ImageReader kHdrReader = {"HDR", HdrCheck, HdrDecode};
