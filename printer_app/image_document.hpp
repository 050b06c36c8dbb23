#pragma once
// PNG and JPEG pictures. The picture's header (PNG IHDR, JPEG SOF) is read
// and checked before anything decodes it; then libpng or libjpeg decode it
// to grey under limits of their own, the job's cancel is asked every row,
// and the picture is scaled and placed on the job's medium as PAPPL places
// it, through the same raster callbacks as every other document. A picture
// that is cut short, damaged or larger than the printer prints ends its job
// with the reason.

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>

namespace veltra::app {

// A picture's bounds. Its rows are at most what one raster block holds; its
// dots at most a 48-megapixel phone photograph's and then some: the
// printer's largest page (4.25 x 100 in at 203 dpi) has 17.5 million dots,
// so a larger picture would only be scaled down, at the cost of memory
// (one byte a dot, decoded).
inline constexpr std::uint32_t kMaxPictureRows = 65535;
inline constexpr std::uint32_t kMaxPictureColumns = 65535;
inline constexpr std::size_t kMaxPictureDots = std::size_t{64} << 20;

// Registers the application's own PNG and JPEG filters; PAPPL takes them
// before its own, which have no such checks.
void addImageDocuments(pappl_system_t* system);

}  // namespace veltra::app
