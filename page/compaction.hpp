#pragma once
// Empty-row compaction: a buffered page is rebuilt with every stretch of
// eight or more blank rows replaced by paper feeds, and the inked rows
// between them printed as raster blocks of their own.

#include <cstddef>
#include <cstdint>

#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"

namespace veltra::page {

class EmptyRowCompactor {
 public:
  // Rebuilds the page in `page` and sends it to the printer; the page
  // buffer is emptied. A page whose block cannot be located is not sent.
  // Returns true when anything was sent for the page.
  bool processEmptyLineData(printer::PageBuffer& page, printer::OutputStream& printer);
};

}  // namespace veltra::page
