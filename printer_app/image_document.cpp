#include "printer_app/image_document.hpp"

#include <cstdio>
// libjpeg's headers need <cstdio> before them.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "printer_app/media.hpp"
#include "printer_app/raw_document.hpp"

namespace veltra::app {

namespace {

// Ancillary PNG chunks (ICC profiles, text) are not printed: a few of
// moderate size are read past, more or larger ones refused.
constexpr png_alloc_size_t kPngChunkBytes = 8u << 20;
constexpr png_uint_32 kPngChunkCount = 256;
// A progressive JPEG keeps all its coefficients while it is read, two bytes
// a sample: for the largest picture taken, grey or colour.
constexpr long kJpegMemoryBytes = static_cast<long>(kMaxPictureDots) * 3 * 2 + (16L << 20);
// A picture sent in thousands of scans only costs time.
constexpr int kMaxJpegScans = 1000;

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
  char text[400];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof(text), pattern, args);
  va_end(args);
  return text;
}

// A picture decoded: one byte a dot, 255 white.
struct Picture {
  const char* kind = "";  // "PNG", "JPEG"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool color = false;
  int xdpi = 0;  // 0: the picture does not say
  int ydpi = 0;
  std::vector<std::uint8_t> grey;
};

// Why a job is not printed: for its state message and its log.
struct Refusal {
  std::string why;
  pappl_jreason_t reason = PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
  explicit operator bool() const { return !why.empty(); }
};

Refusal damaged(std::string why) { return {std::move(why), PAPPL_JREASON_DOCUMENT_FORMAT_ERROR}; }
Refusal unprintable(std::string why) { return {std::move(why), PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR}; }

Refusal checkSize(const Picture& picture) {
  if (picture.width == 0 || picture.height == 0)
    return unprintable(format("the %s picture is %u x %u dots: there is nothing to print", picture.kind, picture.width,
                              picture.height));
  if (picture.width > kMaxPictureColumns || picture.height > kMaxPictureRows ||
      std::size_t{picture.width} * picture.height > kMaxPictureDots)
    return unprintable(format("the %s picture is %u x %u dots, more than the printer prints (at most %u rows of %u "
                              "dots and %zu million dots in all)",
                              picture.kind, picture.width, picture.height, kMaxPictureRows, kMaxPictureColumns,
                              kMaxPictureDots / 1000000));
  return {};
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// The signature and the IHDR chunk, the first 33 bytes of every PNG.
Refusal checkPngHeader(std::FILE* file, Picture& picture) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t header[33];
  const std::size_t got = std::fread(header, 1, sizeof(header), file);
  if (got < sizeof(kSignature) || std::memcmp(header, kSignature, sizeof(kSignature)) != 0)
    return damaged("the document is not a PNG picture: it does not start with the PNG signature");
  if (got < sizeof(header)) return damaged("the PNG picture is cut short inside its header");
  if (bigEndian32(header + 8) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
    return damaged("the PNG picture does not start with its header chunk (IHDR)");
  picture.width = bigEndian32(header + 16);
  picture.height = bigEndian32(header + 20);
  if (Refusal refused = checkSize(picture)) return refused;
  const int depth = header[24], type = header[25];
  bool depthFits = false;
  switch (type) {
    case PNG_COLOR_TYPE_GRAY: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
    case PNG_COLOR_TYPE_PALETTE: depthFits = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA: depthFits = depth == 8 || depth == 16; break;
    default: return damaged(format("the PNG picture's colour type %d is not one PNG has", type));
  }
  if (!depthFits) return damaged(format("the PNG picture's %d bits a sample do not go with its colour type %d", depth, type));
  if (header[26] != 0 || header[27] != 0 || header[28] > 1)
    return damaged("the PNG picture's header names a compression, filter or interlace method PNG does not have");
  picture.color = (type & PNG_COLOR_MASK_COLOR) != 0;
  return {};
}

bool isFrameHeader(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The markers from the start up to the frame header (SOF), which holds the
// picture's size; the rest is left to libjpeg.
Refusal checkJpegHeader(std::FILE* file, Picture& picture) {
  if (std::fgetc(file) != 0xFF || std::fgetc(file) != 0xD8)
    return damaged("the document is not a JPEG picture: it does not start with FF D8");
  for (;;) {
    int marker = std::fgetc(file);
    if (marker == EOF) return damaged("the JPEG picture ends before its frame header");
    if (marker != 0xFF) return damaged("the JPEG picture's markers are damaged before its frame header");
    while ((marker = std::fgetc(file)) == 0xFF) {
    }
    if (marker == EOF) return damaged("the JPEG picture ends before its frame header");
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // markers without a length
    if (marker == 0xD9 || marker == 0xDA) return damaged("the JPEG picture has no frame header before its data");
    const int high = std::fgetc(file), low = std::fgetc(file);
    if (high == EOF || low == EOF) return damaged("the JPEG picture ends before its frame header");
    const int length = high << 8 | low;
    if (length < 2) return damaged("the JPEG picture's markers are damaged before its frame header");
    if (!isFrameHeader(marker)) {
      if (std::fseek(file, length - 2, SEEK_CUR) != 0) return damaged("the JPEG picture ends before its frame header");
      continue;
    }
    std::uint8_t frame[6];
    if (length < 8 || std::fread(frame, 1, sizeof(frame), file) != sizeof(frame))
      return damaged("the JPEG picture's frame header is cut short");
    picture.height = std::uint32_t{frame[1]} << 8 | frame[2];
    picture.width = std::uint32_t{frame[3]} << 8 | frame[4];
    if (Refusal refused = checkSize(picture)) return refused;
    if (frame[0] != 8) return unprintable(format("the JPEG picture has %d bits a sample; the printer reads 8", frame[0]));
    if (frame[5] != 1 && frame[5] != 3)
      return unprintable(format("the JPEG picture has %d colour components; the printer reads grey or colour (1 or 3)",
                                frame[5]));
    picture.color = frame[5] == 3;
    return {};
  }
}

// libpng reports errors by longjmp. What decodePng changes after its setjmp
// lives here, in memory, so that it is still right after the jump.
struct PngRead {
  pappl_job_t* job = nullptr;
  Picture* picture = nullptr;
  bool cancelled = false;
  char message[200] = "";
};

void onPngError(png_structp png, png_const_charp message) {
  auto* read = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(read->message, sizeof(read->message), "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Nothing in here may need a destructor: a libpng error jumps out of it.
bool decodePng(std::FILE* file, png_structp png, png_infop info, PngRead* read) {
  if (setjmp(png_jmpbuf(png))) return false;
  Picture& picture = *read->picture;
  png_init_io(png, file);
  png_set_user_limits(png, kMaxPictureColumns, kMaxPictureRows);
  png_set_chunk_malloc_max(png, kPngChunkBytes);
  png_set_chunk_cache_max(png, kPngChunkCount);
#if defined(PNG_SKIP_sRGB_CHECK_PROFILE) && defined(PNG_SET_OPTION_SUPPORTED)
  // Many programs write sRGB profiles libpng calls invalid; they print well.
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  if (png_get_image_width(png, info) != picture.width || png_get_image_height(png, info) != picture.height) {
    std::snprintf(read->message, sizeof(read->message), "its size is not the one its header says");
    return false;
  }
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  // Grey as libjpeg makes it of colour, so that both print alike.
  if (type & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(png, PNG_ERROR_ACTION_NONE, 29900, 58700);
  // Transparency is the paper: composed over white.
  png_color_16 white{};
  white.red = white.green = white.blue = white.gray = 255;
  png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 1 || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != picture.width) {
    std::snprintf(read->message, sizeof(read->message), "it does not decode to one grey byte a dot");
    return false;
  }
  picture.xdpi = static_cast<int>(png_get_x_pixels_per_inch(png, info));
  picture.ydpi = static_cast<int>(png_get_y_pixels_per_inch(png, info));
  for (int pass = 0; pass < passes; ++pass)
    for (std::uint32_t y = 0; y < picture.height; ++y) {
      if (papplJobIsCanceled(read->job)) {
        read->cancelled = true;
        return false;
      }
      png_read_row(png, picture.grey.data() + std::size_t{y} * picture.width, nullptr);
    }
  return true;
}

// libjpeg reports errors by longjmp as well.
struct JpegRead {
  jpeg_error_mgr errors;        // first: libjpeg's err points here
  jpeg_progress_mgr progress;
  std::jmp_buf back;
  pappl_job_t* job = nullptr;
  Picture* picture = nullptr;
  bool cancelled = false;
  char message[JMSG_LENGTH_MAX] = "";
};

JpegRead& readOf(j_common_ptr info) { return *reinterpret_cast<JpegRead*>(info->err); }

[[noreturn]] void onJpegError(j_common_ptr info) {
  JpegRead& read = readOf(info);
  if (info->err->msg_code == JERR_NO_BACKING_STORE || info->err->msg_code == JERR_OUT_OF_MEMORY)
    std::snprintf(read.message, sizeof(read.message), "it needs more than the %ld MiB a picture may take to decode",
                  kJpegMemoryBytes >> 20);
  else
    (*info->err->format_message)(info, read.message);
  std::longjmp(read.back, 1);
}

// libjpeg fills a picture that is cut short with grey and only warns: here
// it is an error. Other warnings (stray bytes between markers) are not.
void onJpegMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) onJpegError(info);
}

// Called as libjpeg works through the scans, where a progressive picture
// spends its time: the job's cancel, and a bound on the scans.
void onJpegProgress(j_common_ptr info) {
  JpegRead& read = readOf(info);
  if (papplJobIsCanceled(read.job)) {
    read.cancelled = true;
    std::longjmp(read.back, 1);
  }
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
    std::snprintf(read.message, sizeof(read.message), "it has more than %d scans", kMaxJpegScans);
    std::longjmp(read.back, 1);
  }
}

// Nothing in here may need a destructor: a libjpeg error jumps out of it.
bool decodeJpeg(std::FILE* file, jpeg_decompress_struct* info, JpegRead* read) {
  if (setjmp(read->back)) return false;
  Picture& picture = *read->picture;
  jpeg_create_decompress(info);
  info->mem->max_memory_to_use = kJpegMemoryBytes;
  info->progress = &read->progress;
  jpeg_stdio_src(info, file);
  jpeg_read_header(info, TRUE);
  if (info->image_width != picture.width || info->image_height != picture.height) {
    std::snprintf(read->message, sizeof(read->message), "its size is not the one its frame header says");
    return false;
  }
  info->quantize_colors = FALSE;
  info->out_color_space = JCS_GRAYSCALE;
  info->out_color_components = 1;
  info->output_components = 1;
  jpeg_calc_output_dimensions(info);
  if (info->output_width != picture.width || info->output_height != picture.height || info->output_components != 1) {
    std::snprintf(read->message, sizeof(read->message), "it does not decode to one grey byte a dot");
    return false;
  }
  switch (info->density_unit) {
    case 1:
      picture.xdpi = info->X_density;
      picture.ydpi = info->Y_density;
      break;
    case 2:
      picture.xdpi = info->X_density * 254 / 100;
      picture.ydpi = info->Y_density * 254 / 100;
      break;
    default: break;
  }
  jpeg_start_decompress(info);
  while (info->output_scanline < info->output_height) {
    if (papplJobIsCanceled(read->job)) {
      read->cancelled = true;
      return false;
    }
    JSAMPROW row = picture.grey.data() + std::size_t{info->output_scanline} * picture.width;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

// Decodes into picture.grey, which has its size; an empty refusal and
// !cancelled mean the picture is whole.
Refusal decodePicture(pappl_job_t* job, std::FILE* file, Picture& picture, bool png, bool& cancelled) {
  std::string failure;
  if (png) {
    PngRead read;
    read.job = job;
    read.picture = &picture;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, onPngError, onPngWarning);
    png_infop info = reader != nullptr ? png_create_info_struct(reader) : nullptr;
    if (info == nullptr) {
      png_destroy_read_struct(&reader, nullptr, nullptr);
      throw std::bad_alloc();
    }
    const bool whole = decodePng(file, reader, info, &read);
    png_destroy_read_struct(&reader, &info, nullptr);
    cancelled = read.cancelled;
    if (whole || cancelled) return {};
    failure = read.message;
  } else {
    JpegRead read;
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&read.errors);
    read.errors.error_exit = onJpegError;
    read.errors.emit_message = onJpegMessage;
    read.progress.progress_monitor = onJpegProgress;
    read.job = job;
    read.picture = &picture;
    const bool whole = decodeJpeg(file, &info, &read);
    jpeg_destroy_decompress(&info);
    cancelled = read.cancelled;
    if (whole || cancelled) return {};
    failure = read.message;
  }
  return damaged(format("the %s picture could not be read: %s", picture.kind,
                        failure.empty() ? "it is damaged" : failure.c_str()));
}

// Margins of less than a dot, as a label's hundredth of a millimetre, are
// edge to edge.
bool marginsUnderADot(const pappl_media_col_t& media, int resolution) {
  const std::int64_t margins = std::int64_t{media.bottom_margin} + media.left_margin + media.right_margin + media.top_margin;
  return margins * resolution / 2540 == 0;
}

// The picture scaled and placed on the medium, one-bit rows through the
// driver's raster callbacks: PAPPL's placement (papplJobFilterImage), in
// 64-bit arithmetic and with sizes of at least one dot, where PAPPL's
// overflows or divides by zero for a picture far wider than tall.
class Placement {
 public:
  Placement(pappl_pr_options_t& options, const Picture& picture) : options_(options), picture_(picture) {}

  // False for a medium without room (PAPPL: "Invalid media size").
  bool settle() {
    const int width = static_cast<int>(picture_.width), height = static_cast<int>(picture_.height);
    const int xres = options_.printer_resolution[0], yres = options_.printer_resolution[1];
    int ppi = picture_.xdpi;
    std::int64_t ileft = 0, itop = 0, iwidth = options_.header.cupsWidth, iheight = options_.header.cupsHeight;
    if (options_.print_scaling != PAPPL_SCALING_FILL) {
      const pappl_media_col_t& media = options_.media;
      ileft = std::int64_t{media.left_margin} * xres / 2540;
      itop = std::int64_t{media.top_margin} * yres / 2540;
      iwidth -= std::int64_t{media.left_margin + media.right_margin} * xres / 2540;
      iheight -= std::int64_t{media.bottom_margin + media.top_margin} * yres / 2540;
    }
    if (iwidth <= 0 || iheight <= 0) return false;

    // On a receipt roll a picture keeps its way up, fitted to the roll's
    // width: the roll's length is no page to fill.
    const bool roll = isReceiptRoll(options_.media);
    if (options_.orientation_requested == IPP_ORIENT_NONE)
      options_.orientation_requested =
          !roll && width > height && options_.header.cupsWidth < options_.header.cupsHeight ? IPP_ORIENT_LANDSCAPE
                                                                                            : IPP_ORIENT_PORTRAIT;
    const bool turned = options_.orientation_requested == IPP_ORIENT_LANDSCAPE ||
                        options_.orientation_requested == IPP_ORIENT_REVERSE_LANDSCAPE;
    std::int64_t xsize = 0, ysize = 0;
    if (options_.print_scaling == PAPPL_SCALING_AUTO || options_.print_scaling == PAPPL_SCALING_AUTO_FIT) {
      if (ppi <= 0) {
        // No resolution: fitted or filled.
        xsize = iwidth + 1;
        ysize = iheight + 1;
      } else {
        xsize = std::int64_t{turned ? height : width} * xres / ppi;
        ysize = std::int64_t{turned ? width : height} * yres / ppi;
      }
      if (xsize > iwidth || ysize > iheight) {
        const bool edgeToEdge = marginsUnderADot(options_.media, xres);
        options_.print_scaling =
            options_.print_scaling == PAPPL_SCALING_AUTO && edgeToEdge && !roll ? PAPPL_SCALING_FILL : PAPPL_SCALING_FIT;
      } else {
        options_.print_scaling = PAPPL_SCALING_NONE;
      }
    } else if (options_.print_scaling == PAPPL_SCALING_NONE && ppi <= 0) {
      ppi = 200;  // PAPPL's: a 1080p screenshot on a letter page
    }

    // Where the picture's first dot is, and the steps along a row and down
    // the rows, in the picture's bytes.
    const std::int64_t w = width, h = height;
    switch (options_.orientation_requested) {
      default:
      case IPP_ORIENT_PORTRAIT: base_ = 0, xdir_ = 1, ydir_ = w; break;
      case IPP_ORIENT_REVERSE_PORTRAIT: base_ = w * h - 1, xdir_ = -1, ydir_ = -w; break;
      case IPP_ORIENT_LANDSCAPE: base_ = w - 1, xdir_ = w, ydir_ = -1; break;
      case IPP_ORIENT_REVERSE_LANDSCAPE: base_ = (h - 1) * w, xdir_ = -w, ydir_ = 1; break;
    }
    const std::int64_t imgWidth = turned ? h : w, imgHeight = turned ? w : h;
    if (options_.print_scaling == PAPPL_SCALING_NONE) {
      xsize = imgWidth * xres / ppi;
      ysize = imgHeight * yres / ppi;
    } else {
      xsize = iwidth;
      ysize = xsize * imgHeight / imgWidth;
      if ((ysize > iheight && options_.print_scaling == PAPPL_SCALING_FIT) ||
          (ysize < iheight && options_.print_scaling == PAPPL_SCALING_FILL)) {
        ysize = iheight;
        xsize = ysize * imgWidth / imgHeight;
      }
    }
    xsize = std::max<std::int64_t>(xsize, 1);
    ysize = std::max<std::int64_t>(ysize, 1);
    // The driver is not to turn it again.
    options_.orientation_requested = IPP_ORIENT_PORTRAIT;

    xstart_ = ileft + (iwidth - xsize) / 2;
    xend_ = std::min<std::int64_t>(xstart_ + xsize, options_.header.cupsWidth);
    ystart_ = itop + (iheight - ysize) / 2;
    yend_ = std::min<std::int64_t>(ystart_ + ysize, options_.header.cupsHeight);
    xsize_ = xsize;
    ysize_ = ysize;
    xmod_ = imgWidth % xsize;
    xstep_ = imgWidth / xsize * xdir_;
    ymod_ = imgHeight % ysize;
    ystep_ = imgHeight / ysize * ydir_;
    return true;
  }

  std::int64_t firstRow() const { return ystart_; }
  std::int64_t endRow() const { return yend_; }

  // Starts the rows of one copy.
  void startRows() {
    if (ystart_ < 0) {
      line_ = base_ - (ystart_ * ymod_ / ysize_) * ydir_;
      yerr_ = -ymod_ / 2 - (ystart_ * ymod_) % ysize_;
    } else {
      line_ = base_;
      yerr_ = -ymod_ / 2;
    }
  }

  // Row y of the page (between firstRow and endRow), dithered into `bits`.
  void ditherRow(std::int64_t y, std::vector<unsigned char>& bits) {
    std::fill(bits.begin(), bits.end(), 0);
    const unsigned char* dither = options_.dither[y & 15];
    std::int64_t at = line_, x = xstart_, xerr = -xmod_ / 2;
    if (xstart_ < 0) {
      at -= (xstart_ * xmod_ / xsize_) * xdir_;
      x = 0;
      xerr = -xmod_ / 2 - (xstart_ * xmod_) % xsize_;
    }
    const std::int64_t dots = static_cast<std::int64_t>(picture_.grey.size());
    for (; x < xend_; ++x) {
      const unsigned char grey = at >= 0 && at < dots ? picture_.grey[static_cast<std::size_t>(at)] : 255;
      if (grey <= dither[x & 15]) bits[static_cast<std::size_t>(x / 8)] |= static_cast<unsigned char>(0x80 >> (x & 7));
      at += xstep_;
      xerr += xmod_;
      if (xerr >= xsize_) {
        xerr -= xsize_;
        at += xdir_;
      }
    }
    line_ += ystep_;
    yerr_ += ymod_;
    if (yerr_ >= ysize_) {
      line_ += ydir_;
      yerr_ -= ysize_;
    }
  }

 private:
  pappl_pr_options_t& options_;
  const Picture& picture_;
  std::int64_t base_ = 0, xdir_ = 1, ydir_ = 1;
  std::int64_t xstart_ = 0, xend_ = 0, ystart_ = 0, yend_ = 0, xsize_ = 1, ysize_ = 1;
  std::int64_t xmod_ = 0, xstep_ = 0, ymod_ = 0, ystep_ = 0;
  std::int64_t line_ = 0, yerr_ = 0;
};

struct OptionsDeleter {
  void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

[[gnu::format(printf, 3, 4)]] void failJob(pappl_job_t* job, pappl_jreason_t reason, const char* pattern, ...) {
  char text[512];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof(text), pattern, args);
  va_end(args);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text);
  papplJobSetMessage(job, "%s", text);
  papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

// Every copy of the picture, one page each.
bool printCopies(pappl_job_t* job, pappl_device_t* device, pappl_pr_options_t* options, const Picture& picture) {
  Placement placement(*options, picture);
  if (!placement.settle()) {
    failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, "Not printed: the medium leaves no room for the picture.");
    return false;
  }
  if (options->header.cupsBitsPerPixel != 1) {
    failJob(job, PAPPL_JREASON_ERRORS_DETECTED, "Not printed: the printer's pages are not one bit a dot.");
    return false;
  }
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(papplJobGetPrinter(job), &driver);
  if (!driver.rstartjob_cb(job, options, device)) return false;
  std::vector<unsigned char> bits(options->header.cupsBytesPerLine);
  const std::int64_t rows = options->header.cupsHeight;
  bool ok = true;
  for (int copy = 0; ok && copy < std::max(1, options->copies) && !papplJobIsCanceled(job); ++copy) {
    ok = driver.rstartpage_cb(job, options, device, 1);
    if (!ok) break;
    // The job's threshold or dither is the one PAPPL chose for it (our patch 0507).
    placement.startRows();
    for (std::int64_t y = 0; ok && y < rows && !papplJobIsCanceled(job); ++y) {
      if (y >= placement.firstRow() && y < placement.endRow())
        placement.ditherRow(y, bits);
      else
        std::fill(bits.begin(), bits.end(), 0);
      ok = driver.rwriteline_cb(job, options, device, static_cast<unsigned>(y), bits.data());
    }
    if (!driver.rendpage_cb(job, options, device, 1)) ok = false;
    if (ok) papplJobSetImpressionsCompleted(job, 1);
  }
  if (!driver.rendjob_cb(job, options, device)) ok = false;
  return ok || papplJobIsCanceled(job);
}

bool printPicture(pappl_job_t* job, pappl_device_t* device, bool png) {
  // A job cancelled before it came here may have lost its spool file.
  const char* path = papplJobGetFilename(job);
  if (path == nullptr) return papplJobIsCanceled(job);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (file == nullptr) {
    failJob(job, PAPPL_JREASON_ERRORS_DETECTED, "Not printed: the document could not be read: %s.",
            std::strerror(errno));
    return false;
  }
  Picture picture;
  picture.kind = png ? "PNG" : "JPEG";
  if (Refusal refused = png ? checkPngHeader(file.get(), picture) : checkJpegHeader(file.get(), picture)) {
    failJob(job, refused.reason, "Not printed: %s.", refused.why.c_str());
    return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s picture of %u x %u dots.", picture.kind, picture.width, picture.height);
  picture.grey.assign(std::size_t{picture.width} * picture.height, 255);
  std::rewind(file.get());
  bool cancelled = false;
  if (Refusal refused = decodePicture(job, file.get(), picture, png, cancelled)) {
    failJob(job, refused.reason, "Not printed: %s.", refused.why.c_str());
    return false;
  }
  if (cancelled) return true;
  if (picture.xdpi != picture.ydpi) {
    failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
            "Not printed: the %s picture's dots are not square (%d x %d dpi).", picture.kind, picture.xdpi,
            picture.ydpi);
    return false;
  }
  papplJobSetImpressions(job, 1);
  std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(papplJobCreatePrintOptions(job, 1, picture.color));
  if (options == nullptr) throw std::bad_alloc();
  return printCopies(job, device, options.get(), picture);
}

// No exception (a picture that cannot get its memory) may leave for
// PAPPL's C: the job fails instead of the server.
template <bool png>
bool printPictureGuarded(pappl_job_t* job, pappl_device_t* device, void*) {
  try {
    return printPicture(job, device, png);
  } catch (const std::exception& error) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Not printed: %s.", error.what());
    papplJobSetMessage(job, "Not printed: %s.", error.what());
    return false;
  }
}

}  // namespace

void addImageDocuments(pappl_system_t* system) {
  // PAPPL looks for a filter to the driver's own format first.
  papplSystemAddMIMEFilter(system, "image/png", kPrinterFormat, printPictureGuarded<true>, nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", kPrinterFormat, printPictureGuarded<false>, nullptr);
}

}  // namespace veltra::app
