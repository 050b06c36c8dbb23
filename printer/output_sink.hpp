#pragma once
// Where the page loop's bytes go: towards the printer (direct mode), or
// into the page buffer when the page is to be turned or compacted first
// (buffered mode). The mode is fixed for the job at its first page. In
// direct mode a page's rows wait in the row buffer until the page is
// complete and then go out as its raster block; its commands go straight to
// the printer stream.
//
// A cancel is acted upon only between commands (see OutputStream): in
// buffered mode the cancel sequence goes straight to the printer, and the
// page in the buffer is dropped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "printer/bytes.hpp"
#include "printer/commands.hpp"
#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"

namespace veltra::printer {

class OutputSink {
 public:
  explicit OutputSink(OutputStream& printer) : printer_(printer) {}

  // bNeedCreatPagebuffer: true sends the page loop's bytes to the page buffer.
  void setBuffered(bool bNeedCreatPagebuffer) { buffered_ = bNeedCreatPagebuffer; }
  bool buffered() const { return buffered_; }

  PageBuffer& pageBuffer() { return page_; }

  // Data bytes, within a command.
  void outputarray(std::span<const std::uint8_t> bytes);
  // A whole command; a cancel asked for is carried out before it.
  void outputCommand(PrinterCommand command);

  // Where rows `row` to `row + count - 1` of the page's raster block are to
  // be read to, `bytesPerLine` bytes each: the rows are read straight into
  // the place they are sent from. Null when the page would need more memory
  // than a page may have.
  std::uint8_t* blockRows(std::size_t row, std::size_t count, std::size_t rowLength, std::size_t bytesPerLine) {
    // Rows lie rowLength apart. Where the stream carries more bytes per
    // line than the block's row length, the job closes the rows up once
    // they are read, and the next read overwrites the last row's surplus.
    std::size_t offset = blockOffset() + row * rowLength;
    std::size_t end = offset + count * bytesPerLine;
    Bytes& storage = buffered_ ? page_.storage : rowBuffer_;
    if (end + blockTail() <= storage.size()) return storage.data() + offset;
    return growForRow(end) ? storage.data() + offset : nullptr;
  }
  // The page's raster block, header and rows, once all its rows are read.
  void rasterheader(std::size_t rowLength, std::size_t rows);

  // Acts on a cancel asked for, if there is one. The job ends with it:
  // nothing more reaches the printer, and a page still in the buffer is
  // not sent.
  void takeCancel();
  bool cancelled() const { return printer_.cancelled(); }
  bool outOfMemory() const { return outOfMemory_; }

 private:
  // In buffered mode the rows follow the page's bytes, behind room for the
  // block header, and the cut follows them.
  std::size_t blockOffset() const { return buffered_ ? page_.PageBufferLen + kBlockHeaderBytes : 0; }
  std::size_t blockTail() const { return buffered_ ? kCut.size() : 0; }
  bool growForRow(std::size_t rowEnd);

  static constexpr std::size_t kBlockHeaderBytes = 8;

  OutputStream& printer_;
  bool buffered_ = false;
  bool outOfMemory_ = false;
  PageBuffer page_;
  Bytes rowBuffer_;  // direct mode: the page's rows
};

}  // namespace veltra::printer
