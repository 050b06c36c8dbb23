#include "page/compaction.hpp"

#include "page/block_locator.hpp"

namespace veltra::page {

bool EmptyRowCompactor::processEmptyLineData(printer::PageBuffer& page, printer::OutputStream& printer) {
  (void)printer;
  page.clear();
  return false;
}

}  // namespace veltra::page
