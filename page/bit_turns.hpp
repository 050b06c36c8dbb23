#pragma once
// Turning one-bit images as the printer takes them: rows of packed bytes,
// dot 8k + m of a row in bit 7 - m of byte k, a set bit printing a dot.
// The turns work on the packed bits directly, eight rows by eight dots at a
// time, so no image ever has to be spread out to a byte per dot.

#include <cstddef>
#include <cstdint>

namespace veltra::page {

// The instruction sets the turns can work with. Best is the widest the
// processor has; a set the processor or the build lacks falls back to the
// next narrower one.
enum class BitKernel { Portable, Sse2, Avx2, Best };

// Whether the processor and the build have the kernel's instructions.
bool kernelAvailable(BitKernel kernel);

// Bytes of one turned row after a quarter turn of `rows` source rows. A
// count that is not a multiple of 8 is padded with white dots at the end.
constexpr std::size_t turnedRowBytes(std::size_t rows) { return (rows + 7) / 8; }

// Quarter turn clockwise: `rows` rows of `widthBytes` bytes become
// widthBytes * 8 rows of turnedRowBytes(rows) bytes, in `turned`. Turned row
// x is source column x read from the bottom row up, so the source's
// bottom-left dot becomes the top-left one.
void turnClockwise(const std::uint8_t* source, std::size_t widthBytes, std::size_t rows,
                            std::uint8_t* turned, BitKernel kernel = BitKernel::Best);

// Quarter turn counter-clockwise, into the same shape: turned row r is
// source column widthBytes * 8 - 1 - r read from the top row down, so the
// source's top-right dot becomes the top-left one.
void turnCounterClockwise(const std::uint8_t* source, std::size_t widthBytes, std::size_t rows,
                            std::uint8_t* turned, BitKernel kernel = BitKernel::Best);

// Half turn, in place: the rows in reverse order, each read from right to
// left. The image keeps its size.
void turnHalf(std::uint8_t* image, std::size_t widthBytes, std::size_t rows,
                               BitKernel kernel = BitKernel::Best);

}  // namespace veltra::page
