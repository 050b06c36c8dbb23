#pragma once
// Where the page loop's commands and rows go. In direct mode a page's
// commands go straight to the printer stream, and its rows wait in the row
// buffer until the page is complete and then go out as its raster block.
// In buffered mode (the page is to be turned or compacted first) the rows
// are kept in the job's page, and the page's commands are remade when its
// stages send it. The mode is fixed for the job at its first page.
//
// A cancel is acted upon only between commands (see OutputStream): every
// command of the page is a boundary, in either mode.

#include <cstddef>
#include <cstdint>

#include "printer/bytes.hpp"
#include "printer/commands.hpp"
#include "printer/limits.hpp"
#include "printer/output_stream.hpp"

namespace veltra::printer {

class OutputSink {
 public:
  explicit OutputSink(OutputStream& printer) : printer_(printer) {}

  // Buffered mode keeps the pages' rows in `pageRows`; null is direct mode.
  void bufferPagesIn(Bytes* pageRows) { pageRows_ = pageRows; }
  bool buffered() const { return pageRows_ != nullptr; }

  // One whole command of the page; a cancel asked for is carried out
  // before it.
  void writeCommand(PrinterCommand command);

  // Where rows `row` to `row + count - 1` of the page are to be read to,
  // `bytesPerLine` bytes each: the rows are read straight into the place
  // they are sent from. Null when the page would need more memory than a
  // page may have.
  std::uint8_t* rowsAt(std::size_t row, std::size_t count, std::size_t rowLength, std::size_t bytesPerLine) {
    // Rows lie rowLength apart. Where the stream carries more bytes per
    // line than the page's row length, the job closes the rows up once
    // they are read, and the next read overwrites the last row's surplus.
    const std::size_t offset = row * rowLength;
    const std::size_t end = offset + count * bytesPerLine;
    Bytes& storage = pageRows_ != nullptr ? *pageRows_ : rowBuffer_;
    return growTo(storage, end, limits::kMaxPageBytes) ? storage.data() + offset : nullptr;
  }
  // All the page's rows are there: in direct mode they go out as its
  // raster block.
  void endRows(std::size_t rowLength, std::size_t rows);

  // Acts on a cancel asked for, if there is one. The job ends with it:
  // nothing more reaches the printer.
  void takeCancel() { printer_.commandBoundary(); }
  bool cancelled() const { return printer_.cancelled(); }

 private:
  OutputStream& printer_;
  Bytes* pageRows_ = nullptr;
  Bytes rowBuffer_;  // direct mode: the page's rows
};

}  // namespace veltra::printer
