/*
 * Builds in memory the exact bytes a print job should send and compares them with the bytes the
 * filter sent. Each step appends its command to one shared buffer and returns the same object, so
 * the order of the chained calls is the order of the stream. The page steps chain the single
 * commands, and a direct job puts one initialize in front of its pages.
 */
#include "support/expected_stream.hpp"

#include <algorithm>

#include "tools/stream_decoder.hpp"

namespace veltra::test {

// The eight values all differ, so two settings sent in each other's place change the stream.
PrinterSettings PrinterSettings::testPpdDefaults() {
  PrinterSettings s;
  s.PrintDensity = 3;
  s.PrintSpeed = 4;
  s.MarginDensity = 5;
  s.MarginLength = 6;
  s.LeftOffset = 7;
  s.TopOffset = 8;
  s.PrintPressure = 1;
  s.PrintHeating = 2;
  return s;
}

PrinterSettings PrinterSettings::unset() {
  PrinterSettings s;
  s.PrintPressure = s.PrintHeating = s.PrintDensity = s.PrintSpeed = 0xFF;
  s.MarginDensity = s.MarginLength = s.LeftOffset = s.TopOffset = 0xFF;
  return s;
}

ExpectedStream& ExpectedStream::initialize() {
  append({0x1B, 0x40});
  return *this;
}

// The command codes do not run in ascending order (34, 36, 35, 33, 39, 3A, 37, 3B). Keep them so,
// since the position of each byte counts in the comparison.
ExpectedStream& ExpectedStream::settings(const PrinterSettings& v) {
  append({0x1A, 0x34, v.PrintPressure, 0x1A, 0x36, v.PrintHeating, 0x1A, 0x35, v.PrintDensity,
          0x1A, 0x33, v.PrintSpeed,    0x1A, 0x39, v.MarginDensity, 0x1A, 0x3A, v.MarginLength,
          0x1A, 0x37, v.LeftOffset,    0x1A, 0x3B, v.TopOffset});
  return *this;
}

ExpectedStream& ExpectedStream::topFeed() {
  append({0x1B, 0x4A, kTopFeedDots});
  return *this;
}

ExpectedStream& ExpectedStream::block(std::size_t widthBytes, std::size_t rows, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  // The body runs at least once, so zero rows still give one header that states 0 rows. With
  // 65,536 rows the first header ends in FF FF and the second in 01 00.
  do {
    std::size_t chunk = std::min(rows - done, kMaxBlockRows);
    append({0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(widthBytes), static_cast<std::uint8_t>(widthBytes >> 8),
            static_cast<std::uint8_t>(chunk), static_cast<std::uint8_t>(chunk >> 8)});
    // `data` must hold widthBytes * rows bytes, packed without padding, since the offset is
    // counted in whole rows.
    auto rowsOfChunk = data.subspan(done * widthBytes, chunk * widthBytes);
    bytes_.insert(bytes_.end(), rowsOfChunk.begin(), rowsOfChunk.end());
    done += chunk;
  } while (done < rows);
  return *this;
}

ExpectedStream& ExpectedStream::cut() {
  append({0x1D, 0x56, 0x42, 0x00});
  return *this;
}

ExpectedStream& ExpectedStream::cancel() {
  bytes_.insert(bytes_.end(), kCancelFillBytes, 0x00);
  return initialize();
}

ExpectedStream& ExpectedStream::page(const RasterPage& page, const PrinterSettings& values) {
  settings(values).topFeed();
  std::vector<std::uint8_t> rows = blockData(page);
  // Width is rounded up to whole bytes: 300 dots give (300 + 7) / 8 = 38. blockData uses the same
  // formula, and the two must agree.
  return block((page.width + 7) / 8, page.height, rows).cut();
}

ExpectedStream& ExpectedStream::pageWithoutBlock(const PrinterSettings& values) {
  return settings(values).topFeed().cut();
}

std::vector<std::uint8_t> directJob(const std::vector<RasterPage>& pages, const PrinterSettings& values) {
  ExpectedStream expected;
  expected.initialize();
  // With no pages the job is just the initialize command.
  for (const RasterPage& p : pages) expected.page(p, values);
  return expected.bytes();
}

std::vector<std::uint8_t> blockData(const RasterPage& page) {
  const std::size_t rowLength = (page.width + 7) / 8;
  std::vector<std::uint8_t> data;
  data.reserve(rowLength * page.height);
  // Copying stops after rowLength bytes, which leaves out the padding a longer raster line
  // carries.
  for (unsigned y = 0; y < page.height; ++y) data.insert(data.end(), page.row(y), page.row(y) + rowLength);
  return data;
}

::testing::AssertionResult sameStream(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> actual) {
  std::string difference = stream::describeDifference(expected, actual);
  // An empty description counts as equality; other text becomes the failure message.
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << difference;
}

}  // namespace veltra::test
