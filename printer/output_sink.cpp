#include "printer/output_sink.hpp"

#include <cstring>

#include "printer/limits.hpp"

namespace veltra::printer {

namespace {
constexpr std::size_t kBlockHeaderBytes = 8;
constexpr std::size_t kCutBytes = kCut.size();
}  // namespace

void OutputSink::mputchar(std::uint8_t byte) { outputarray({&byte, 1}); }

void OutputSink::outputarray(std::span<const std::uint8_t> bytes) {
  if (cancelled_ || bytes.empty()) return;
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

std::uint8_t* OutputSink::blockRow(std::size_t row, std::size_t rowLength, std::size_t bytesPerLine) {
  // A row read writes bytesPerLine bytes at row * rowLength; where the stream
  // carries more bytes per line than the block's row length, the next row's
  // read overwrites the surplus.
  std::size_t end = row * rowLength + bytesPerLine;
  if (!buffered_) {
    if (!growTo(rowBuffer_, end, limits::kMaxPageBytes)) return nullptr;
    return rowBuffer_.data() + row * rowLength;
  }
  // The block header goes in front of the rows once they are all there, and
  // the cut behind them.
  std::size_t start = page_.PageBufferLen + kBlockHeaderBytes;
  if (!page_.reserveTail(kBlockHeaderBytes + end + kCutBytes)) return nullptr;
  return page_.storage.data() + start + row * rowLength;
}

void OutputSink::rasterheader(std::size_t rowLength, std::size_t rows) {
  takeCancel();
  if (cancelled_) return;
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
  if (!cancelled_ && SigtermCatch::pending()) cancelJob();
}

void OutputSink::cancelJob() {
  if (cancelled_) return;
  SigtermCatch::holdSigterm();
  SigtermCatch::clearPending();
  static constexpr std::uint8_t zeros[kCancelFillBytes] = {};
  printer_.write(zeros);
  sigterm_.restoreDisposition();
  printer_.write(printerInitializeCommand);  // ShutDown
  printer_.flush();
  page_.clear();
  cancelled_ = true;
}

}  // namespace veltra::printer
