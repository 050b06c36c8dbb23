#pragma once
// Where a job's debug entries go, when its front end keeps a log.

#include <string_view>

namespace veltra {

class JobLog {
 public:
  virtual ~JobLog() = default;
  // One entry; every entry's text begins with a newline of its own.
  virtual void write(std::string_view entry) = 0;
};

}  // namespace veltra
