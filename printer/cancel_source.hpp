#pragma once
// Whoever runs a job can cancel it: CUPS by a signal to the filter, a
// printer application by a request over the network. The job only asks the
// question, at the points where the printer can take the answer.

namespace veltra::printer {

class CancelSource {
 public:
  virtual ~CancelSource() = default;
  virtual bool cancelRequested() const = 0;
};

// For a job that nobody cancels.
class NeverCancelled final : public CancelSource {
 public:
  bool cancelRequested() const override { return false; }
};

}  // namespace veltra::printer
