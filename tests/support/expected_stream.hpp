#pragma once
// The printer stream a job must produce, built command by command from the
// printer's command set, and the comparison that says where a stream
// produced by the filter goes wrong.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/raster_writer.hpp"

namespace veltra::test {

// The eight settings as the printer receives them: one byte each, named
// after the option that gives it.
struct PrinterSettings {
  std::uint8_t PrintPressure = 0;
  std::uint8_t PrintHeating = 0;
  std::uint8_t PrintDensity = 0;
  std::uint8_t PrintSpeed = 0;
  std::uint8_t MarginDensity = 0;
  std::uint8_t MarginLength = 0;
  std::uint8_t LeftOffset = 0;
  std::uint8_t TopOffset = 0;

  // The defaults of the test PPD: 1A 34 01, 1A 36 02, 1A 35 03 ... 1A 3B 08.
  static PrinterSettings testPpdDefaults();
  // Every option without a value (no PPD): FF each.
  static PrinterSettings unset();
};

// Dots rows the printer feeds at the top of every page; the fill of the
// cancel sequence; the most rows one raster block can state.
inline constexpr std::uint8_t kTopFeedDots = 24;
inline constexpr std::size_t kCancelFillBytes = 600;
inline constexpr std::size_t kMaxBlockRows = 65535;

class ExpectedStream {
 public:
  ExpectedStream& initialize();                           // 1B 40
  ExpectedStream& settings(const PrinterSettings& values);  // the eight 1A commands, printer order
  ExpectedStream& topFeed();                              // 1B 4A 18
  // The raster block of `rows` rows of `widthBytes` bytes: as many blocks
  // of at most 65,535 rows as the rows need.
  ExpectedStream& block(std::size_t widthBytes, std::size_t rows, std::span<const std::uint8_t> data);
  ExpectedStream& cut();                                  // 1D 56 42 00
  ExpectedStream& cancel();                               // 600 x 00, then 1B 40
  // Bytes taken from another stream (a part of a job run before).
  ExpectedStream& raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  // Everything of one page from its settings to its cut, its block made of
  // the first (width + 7) / 8 bytes of each of the page's rows.
  ExpectedStream& page(const RasterPage& page, const PrinterSettings& values = PrinterSettings::testPpdDefaults());
  // A page whose rows broke off: settings, top feed and cut, no block.
  ExpectedStream& pageWithoutBlock(const PrinterSettings& values = PrinterSettings::testPpdDefaults());

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void append(std::initializer_list<std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
  std::vector<std::uint8_t> bytes_;
};

// The job of `pages` in direct mode: 1B 40, then each page whole.
std::vector<std::uint8_t> directJob(const std::vector<RasterPage>& pages,
                                    const PrinterSettings& values = PrinterSettings::testPpdDefaults());

// The rows of `page` as its raster block carries them.
std::vector<std::uint8_t> blockData(const RasterPage& page);

// Equal streams, or the first differing offset with the commands of both
// streams around it.
::testing::AssertionResult sameStream(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual);

}  // namespace veltra::test
