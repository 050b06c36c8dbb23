#pragma once
// Small PDFs written by the tests themselves, so each document holds just
// what a case needs.

#include <string>
#include <vector>

namespace veltra::test {

// A PDF of these objects, numbered from 1 (the first the catalog), with a
// correct cross-reference table.
std::string pdfOfObjects(const std::vector<std::string>& objects);

}  // namespace veltra::test
