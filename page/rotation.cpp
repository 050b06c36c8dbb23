#include "page/rotation.hpp"

#include "page/block_locator.hpp"

namespace veltra::page {

bool PageRotator::procRoateData(printer::PageBuffer& page, const RotationOptions& options,
                                printer::OutputStream& printer) {
  (void)page;
  (void)options;
  (void)printer;
  return false;
}

}  // namespace veltra::page
