#pragma once
// Empty-row compaction: a buffered page is rebuilt with every stretch of
// eight or more blank rows replaced by paper feeds, and the inked rows
// between them printed as raster blocks of their own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "page/block_locator.hpp"
#include "printer/output_stream.hpp"
#include "printer/page_buffer.hpp"

namespace veltra::page {

// Blank rows in a row that are fed as paper instead of printed; fewer stay
// raster rows, as feeding them would cost more bytes than it saves.
inline constexpr std::size_t kMinBlankRunRows = 8;

// Consecutive rows of the block that go to the printer the same way.
struct RowRun {
  std::size_t firstRow = 0;  // counted from 0 at the block's top row
  std::size_t lastRow = 0;   // inclusive
  std::size_t rowCount = 0;
  bool inked = false;  // inked: printed as raster rows; blank: fed as paper

  friend bool operator==(const RowRun&, const RowRun&) = default;
};

// Joins `added` into `previous` when both are of one kind and `added` begins
// on the row after `previous` ends: `previous` grows over it, `added` is
// zeroed and the run count drops by one (it never drops below 1). True also
// when there is nothing to join (runs of different kinds, or an empty
// `added`); false for a missing argument or runs that do not touch, which
// are left as they were.
bool merge(RowRun& previous, RowRun& added, std::size_t& gnodeCount);

class EmptyRowCompactor {
 public:
  // Rebuilds the page in `page` and sends it to the printer; the page
  // buffer is emptied. A page whose block cannot be located is not sent.
  // Returns true when anything was sent for the page.
  bool processEmptyLineData(printer::PageBuffer& page, printer::OutputStream& printer);

 private:
  void InitVarible(printer::PageBuffer& page);
  void parasPageRowEmptyStepThree(std::span<const std::uint8_t> page);
  void parasContinusByRowEmptyArryStepFour();
  void closeStreak(std::size_t firstRow, std::size_t lastRow, bool inkedRows);
  bool CreateNewPageDataByContinusStepFive(std::span<const std::uint8_t> page, printer::OutputStream& printer) const;
  void copyAContinueBufferToNewPageBuffer(const RowRun& run, bool markerFollows, const std::uint8_t* rows,
                                          printer::OutputStream& printer) const;
  static void SaveNewPageDataStepSix(printer::OutputStream& printer);

  BlockGeometry geometry_;
  std::vector<std::uint8_t> PerRowEmpty;  // one per row of the block: 1 inked, 0 blank
  std::vector<RowRun> continus;           // the runs, top to bottom
  std::size_t gnodeCount = 0;             // runs in use in `continus`
};

}  // namespace veltra::page
