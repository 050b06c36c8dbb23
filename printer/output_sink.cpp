#include "printer/output_sink.hpp"

#include <cstring>

#include "printer/limits.hpp"

namespace veltra::printer {

void OutputSink::outputarray(std::span<const std::uint8_t> bytes) {
  if (cancelled() || bytes.empty()) return;
  if (!buffered_) {
    printer_.write(bytes);
  } else if (!page_.append(bytes)) {
    outOfMemory_ = true;
  }
}

void OutputSink::outputCommand(PrinterCommand command) {
  takeCancel();
  outputarray(command);
}

bool OutputSink::growForRow(std::size_t rowEnd) {
  if (!buffered_) return growTo(rowBuffer_, rowEnd, limits::kMaxPageBytes);
  return rowEnd <= limits::kMaxPageBytes && growTo(page_.storage, rowEnd + blockTail(), limits::kMaxPageBytes);
}

void OutputSink::rasterheader(std::size_t rowLength, std::size_t rows) {
  takeCancel();
  if (cancelled()) return;
  if (!buffered_) {
    writeRasterBlock(printer_, rowLength, rows, rowBuffer_.data());
    return;
  }
  // The buffered page keeps one block whatever its height: its length tells
  // the stages how many rows it really has.
  auto header = rasterBlockHeader(rowLength, rows);
  if (!page_.reserveTail(kBlockHeaderBytes + rows * rowLength)) {
    outOfMemory_ = true;
    return;
  }
  std::memcpy(page_.storage.data() + page_.PageBufferLen, header.data(), header.size());
  page_.PageBufferLen += kBlockHeaderBytes + rows * rowLength;
}

void OutputSink::takeCancel() {
  if (!printer_.commandBoundary()) page_.clear();
}

}  // namespace veltra::printer
