#pragma once
// Where the page loop's bytes go: straight to the printer (direct mode), or
// into the page buffer when the page is to be turned or compacted first
// (buffered mode). The mode is fixed for the job at its first page.
//
// A cancel recorded by the SIGTERM catch is acted upon only between
// commands, never inside one: the printer must not take the cancel sequence
// as parameters or image data.

#include <cstddef>
#include <cstdint>
#include <span>

#include "printer/bytes.hpp"
#include "printer/commands.hpp"
#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"
#include "printer/sigterm_catch.hpp"

namespace veltra::printer {

class OutputSink {
 public:
  OutputSink(OutputStream& printer, SigtermCatch& sigterm) : printer_(printer), sigterm_(sigterm) {}

  // bNeedCreatPagebuffer: true sends the page loop's bytes to the page buffer.
  void setBuffered(bool bNeedCreatPagebuffer) { buffered_ = bNeedCreatPagebuffer; }
  bool buffered() const { return buffered_; }

  PageBuffer& pageBuffer() { return page_; }
  OutputStream& printer() { return printer_; }

  // Data bytes, within a command.
  void mputchar(std::uint8_t byte);
  void outputarray(std::span<const std::uint8_t> bytes);
  // A whole command; a recorded cancel is carried out before it.
  void outputCommand(PrinterCommand command);

  // Where row `row` of the page's raster block is to be read to: the rows are
  // read straight into the place they are sent from. Null when the page
  // would need more memory than a page may have.
  std::uint8_t* blockRow(std::size_t row, std::size_t rowLength, std::size_t bytesPerLine) {
    // A row read writes bytesPerLine bytes at row * rowLength; where the
    // stream carries more bytes per line than the block's row length, the
    // next row's read overwrites the surplus.
    std::size_t offset = blockOffset() + row * rowLength;
    Bytes& storage = buffered_ ? page_.storage : rowBuffer_;
    if (offset + bytesPerLine + blockTail() <= storage.size()) return storage.data() + offset;
    return growForRow(offset + bytesPerLine) ? storage.data() + offset : nullptr;
  }
  // The page's raster block, header and rows, once all its rows are read.
  void rasterheader(std::size_t rowLength, std::size_t rows);

  // Acts on a recorded cancel now, if there is one.
  void takeCancel();
  // The cancel sequence. The job ends with it: nothing more reaches the
  // printer, and a page still in the buffer is not sent.
  void cancelJob();
  bool cancelled() const { return cancelled_; }
  bool outOfMemory() const { return outOfMemory_; }

 private:
  // In buffered mode the rows follow the page's bytes, behind room for the
  // block header, and the cut follows them.
  std::size_t blockOffset() const { return buffered_ ? page_.PageBufferLen + kBlockHeaderBytes : 0; }
  std::size_t blockTail() const { return buffered_ ? kCut.size() : 0; }
  bool growForRow(std::size_t rowEnd);

  static constexpr std::size_t kBlockHeaderBytes = 8;

  OutputStream& printer_;
  SigtermCatch& sigterm_;
  bool buffered_ = false;
  bool cancelled_ = false;
  bool outOfMemory_ = false;
  PageBuffer page_;
  Bytes rowBuffer_;  // direct mode: the page's rows
};

}  // namespace veltra::printer
