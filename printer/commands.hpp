#pragma once
// The printer's command set: every byte the printer can receive is spelled
// out here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "printer/settings.hpp"

namespace veltra::printer {

class OutputStream;

// A fixed printer command.
using PrinterCommand = std::span<const std::uint8_t>;

inline constexpr std::array<std::uint8_t, 2> kInitialize{0x1B, 0x40};             // ESC @
inline constexpr std::array<std::uint8_t, 4> kRasterModeStart{0x1D, 0x76, 0x30, 0x00};  // GS v 0, mode 0
inline constexpr std::array<std::uint8_t, 4> kCut{0x1D, 0x56, 0x42, 0x00};           // GS V 66 0
inline constexpr std::uint8_t kFeedPrefix[2] = {0x1B, 0x4A};                           // ESC J n
inline constexpr std::uint8_t kSettingPrefix = 0x1A;

inline constexpr PrinterCommand printerInitializeCommand{kInitialize};
inline constexpr PrinterCommand rasterModeStartCommand{kRasterModeStart};

// Dot rows fed at the top of every page, and the most one feed command moves.
inline constexpr std::uint8_t kTopFeedDots = 24;
inline constexpr std::uint8_t kMaxFeedDots = 0xFF;

// The cancel sequence: enough zeros to complete whatever command the printer
// is in the middle of, then a reset.
inline constexpr std::size_t kCancelFillBytes = 600;

constexpr std::uint8_t lo(int v) { return static_cast<std::uint8_t>(v & 0xFF); }
constexpr std::uint8_t hi(int v) { return lo(v >> 8); }

// The command that gives the printer setting at `index` of kSettings its value.
inline std::array<std::uint8_t, 3> settingCommand(std::size_t index, int value) {
  return {kSettingPrefix, kSettings[index].commandCode, lo(value)};
}
inline std::array<std::uint8_t, 3> feedCommand(std::uint8_t dots) { return {kFeedPrefix[0], kFeedPrefix[1], dots}; }

// 1D 76 30 00 xL xH yL yH: the marker and the size of one block.
std::array<std::uint8_t, 8> rasterBlockHeader(std::size_t widthBytes, std::size_t rows);

// The one writer of raster blocks. The printer reads a block's row count
// from 16 bits, so an image taller than 65,535 rows goes out as consecutive
// blocks of at most 65,535 rows, each with its own marker and size. Each
// block is a command: a cancel is taken before it, never inside it.
void writeRasterBlock(OutputStream& out, std::size_t widthBytes, std::size_t rows, const std::uint8_t* data);

// The same, for a block whose marker 1D 76 30 00 is already in the stream
// (a rebuilt page puts it behind the feeds that come before the rows).
void writeRasterBlockAfterMarker(OutputStream& out, std::size_t widthBytes, std::size_t rows,
                                 const std::uint8_t* data);

// Feeds `dots` rows of blank paper: 1B 4A FF as often as needed, then the
// rest; a cancel is taken before each feed.
void writeFeed(OutputStream& out, std::size_t dots);

// Writes one whole command, unless the job is cancelled first.
void writeCommand(OutputStream& out, PrinterCommand command);

}  // namespace veltra::printer
