#pragma once
// How the page-stage fuzz target reads one input: a fixed head that picks
// the stages and the geometry of one or two buffered pages, then the bytes
// of the pages' rows. The seed generator writes inputs the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace veltra::fuzz {

struct PageHead {
  enum Turn : std::uint8_t { kNoTurn = 0, kClockwise = 1, kCounterClockwise = 2, kHalf = 3 };
  // Flags, over the two bits of the turn.
  static constexpr std::uint8_t kRescale = 4;     // UserResize
  static constexpr std::uint8_t kCompact = 8;     // DiscardEmpty
  static constexpr std::uint8_t kRaw = 16;        // the rows are the input as it comes, no blank rows at the top
  static constexpr std::uint8_t kFirstPage = 32;  // the page begins with 1B 40
  static constexpr std::uint8_t kTwoPages = 64;   // a second page goes through the same stages
  static constexpr std::uint8_t kTall = 128;      // the page has 65,536 rows more than its height says,
                                                  // or a few times that (tallBlocks() picks how many)

  std::uint8_t flags = 0;
  std::uint16_t width = 0;   // bytes per row
  std::uint16_t height = 0;  // rows
  std::uint16_t blankTop = 0;  // blank rows above the first row taken from the input
  std::uint8_t tall = 0;       // bits 3 to 7: how tall a tall page is
  std::array<std::uint8_t, 8> settings{};
  std::uint16_t secondWidth = 0;
  std::uint16_t secondHeight = 0;

  static constexpr std::size_t kBytes = 1 + 2 + 2 + 2 + 1 + 8 + 2 + 2;

  Turn turn() const { return static_cast<Turn>(flags & 3); }
  // Blocks of 65,536 rows a tall page has beyond its height.
  std::size_t tallBlocks() const { return 1 + (tall >> 3) % 9; }

  std::vector<std::uint8_t> encode() const {
    std::vector<std::uint8_t> bytes{flags};
    auto put16 = [&](std::uint16_t v) {
      bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put16(width);
    put16(height);
    put16(blankTop);
    bytes.push_back(tall);
    bytes.insert(bytes.end(), settings.begin(), settings.end());
    put16(secondWidth);
    put16(secondHeight);
    return bytes;
  }

  static bool decode(std::span<const std::uint8_t>& input, PageHead& head) {
    if (input.size() < kBytes) return false;
    std::size_t at = 0;
    auto get16 = [&] {
      std::uint16_t v = static_cast<std::uint16_t>(input[at] | input[at + 1] << 8);
      at += 2;
      return v;
    };
    head.flags = input[at++];
    head.width = get16();
    head.height = get16();
    head.blankTop = get16();
    head.tall = input[at++];
    for (auto& s : head.settings) s = input[at++];
    head.secondWidth = get16();
    head.secondHeight = get16();
    input = input.subspan(at);
    return true;
  }
};

}  // namespace veltra::fuzz
