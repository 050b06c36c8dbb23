/*
 * Guards one printer's last page and its picture with a single lock, giving callers copies or
 * shared pointers, never references to the guarded fields.
 */
#include "printer_app/printer_memory.hpp"

namespace veltra::app {

void PrinterMemory::keep(LastPrinted last) {
  std::lock_guard<std::mutex> hold(lock_);
  last_ = std::move(last);
}

std::optional<LastPrinted> PrinterMemory::last() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Copies the whole stream under the lock; lastPage is the cheap way to ask only which page it
  // is.
  return last_;
}

bool PrinterMemory::lastPage(int& jobId, int& page) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (!last_) return false;
  jobId = last_->jobId;
  page = last_->page;
  return true;
}

std::shared_ptr<const Preview> PrinterMemory::preview(int jobId, int page) const {
  std::lock_guard<std::mutex> hold(lock_);
  // A picture of another page counts as none, so an outdated one is not shown for a newer page.
  if (preview_ == nullptr || preview_->jobId != jobId || preview_->page != page) return nullptr;
  return preview_;
}

void PrinterMemory::keepPreview(std::shared_ptr<const Preview> preview) {
  std::lock_guard<std::mutex> hold(lock_);
  preview_ = std::move(preview);
}

namespace {

void forgetPrinter(pappl_printer_t*, pappl_pr_driver_data_t* data) {
  delete static_cast<PrinterMemory*>(data->extension);
  data->extension = nullptr;
}

}  // namespace

void attachPrinterMemory(pappl_pr_driver_data_t* data) {
  data->extension = new PrinterMemory;
  data->delete_cb = forgetPrinter;
}

PrinterMemory* memoryOf(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  // The struct is a copy but its extension pointer is the printer's own, so callers must not
  // delete it.
  if (printer == nullptr || papplPrinterGetDriverData(printer, &data) == nullptr) return nullptr;
  return static_cast<PrinterMemory*>(data.extension);
}

}  // namespace veltra::app
