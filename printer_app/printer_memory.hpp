#pragma once
// What the application keeps of each printer while it serves it: the last
// page it printed and that page's picture for the web page. It lives with
// the printer, in PAPPL's driver data (its extension, freed by its delete
// callback), and goes when the printer goes.

#include <pappl/pappl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltra::app {

// The last page a printer printed: the bytes that went to the device for
// it, as the printer reads them.
struct LastPrinted {
  int jobId = 0;
  int page = 0;                      // its number in the job
  std::vector<std::uint8_t> stream;  // the page's bytes, at most kPreviewStreamBytes
  std::string settings;              // what the job printed with, for people
};
inline constexpr std::size_t kPreviewStreamBytes = 64u << 20;

// The picture of a printer's last printed page, drawn once for each page.
struct Preview {
  int jobId = 0;
  int page = 0;
  int widthDots = 0;
  int heightDots = 0;
  std::string settings;
  std::vector<char> png;  // empty: the page could not be drawn
};

class PrinterMemory {
 public:
  void keep(LastPrinted last);
  std::optional<LastPrinted> last() const;
  // The job and page of the last page, without copying its bytes.
  bool lastPage(int& jobId, int& page) const;

  // The picture kept for that page, if it is drawn.
  std::shared_ptr<const Preview> preview(int jobId, int page) const;
  void keepPreview(std::shared_ptr<const Preview> preview);
  // One picture is drawn at a time; whoever asks meanwhile waits for it.
  std::mutex& drawing() { return drawing_; }

 private:
  mutable std::mutex lock_;  // guards last_ and preview_
  std::optional<LastPrinted> last_;
  std::shared_ptr<const Preview> preview_;
  std::mutex drawing_;
};

// Gives a printer's driver data its memory, for a printer being made.
void attachPrinterMemory(pappl_pr_driver_data_t* data);
// The printer's memory; null for a printer made without it.
PrinterMemory* memoryOf(pappl_printer_t* printer);

}  // namespace veltra::app
