/*
 * Passes a page's commands and finished rows to the printer in direct mode; buffered mode only
 * takes cancels here.
 */
#include "printer/output_sink.hpp"

namespace veltra::printer {

void OutputSink::writeCommand(PrinterCommand command) {
  takeCancel();
  if (!buffered()) printer_.write(command);
}

void OutputSink::endRows(std::size_t rowLength, std::size_t rows) {
  takeCancel();
  if (!buffered() && !cancelled()) writeRasterBlock(printer_, rowLength, rows, rowBuffer_.data());
}

}  // namespace veltra::printer
