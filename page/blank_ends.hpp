#pragma once
// A receipt is as long as what it prints: the blank rows of a buffered page
// before its first inked row and after its last are cut down to a few, so
// that the roll is not fed for paper nobody reads. Blank stretches inside
// the page are compaction's (compaction.hpp), not this stage's.

#include <cstddef>

#include "page/page_image.hpp"

namespace veltra::page {

// Keeps at most `keepRows` blank rows above the first inked row and below
// the last; a page with no ink keeps `keepRows` rows in all.
void trimBlankEnds(PageImage& page, std::size_t keepRows);

}  // namespace veltra::page
