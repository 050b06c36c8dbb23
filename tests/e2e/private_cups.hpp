#pragma once
// A CUPS scheduler of the test's own: cupsd started from a temporary
// directory with its own cupsd.conf and cups-files.conf, listening on
// 127.0.0.1 at a free port and on a socket in that directory, never touching
// the system's configuration, spool or service. Its ServerBin holds links to
// the system's filters (the chain in front of ours), the built
// rastertoveltra, and the test's own pre-filters: one that holds a job
// mid-page, one that passes a job on a page at a time. Its backend
// directory holds the system's socket and ipp backends. Queues print to
// files through `file:` devices, to a printer on 127.0.0.1 through `socket:`
// devices, or driverless to an IPP printer on 127.0.0.1 (`-m everywhere`).
//
// With VELTRA_E2E_MODEL set to a driver's model name (as `lpinfo -m` lists
// it, lsb/usr/veltra/veltra.ppd for the package), the queues use the
// installed driver instead of the build: its PPD through CUPS's driver
// directory and its filter among the system's.
//
// cupsd runs filters as user lp, so everything they read or write lies in
// directories that lp can reach.

#include <cups/cups.h>
#include <cups/http.h>
#include <cups/ipp.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veltra::e2e {

struct CommandResult {
  int status = -1;     // exit status, -1 when ended by a signal
  std::string output;  // standard output and standard error together
};

// Runs a program to its end with the test's environment.
CommandResult runCommand(const std::vector<std::string>& argv);

// Document type that CUPS hands to the holding pre-filter: a CUPS raster file
// that is passed on in halves, the second only slowly (see veltra-held-raster).
inline constexpr const char* kInstalledModelVariable = "VELTRA_E2E_MODEL";

inline constexpr const char* kHeldRasterType = "application/x-veltra-held-raster";

// Document type that CUPS hands to the pacing pre-filter: a CUPS raster file
// that is passed on a page at a time, with a pause of kPagePause before
// every page but the first (see paced_raster.cpp).
inline constexpr const char* kPacedRasterType = "application/x-veltra-paced-raster";
inline constexpr std::chrono::milliseconds kPagePause{600};

struct JobEnd {
  bool ended = false;  // false: the job was still going when the wait ran out
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  int impressionsCompleted = -1;
  // What the wait saw last of the queue, and the last request that failed,
  // for failure messages.
  ipp_pstate_t printerState = IPP_PSTATE_PROCESSING;
  std::string requestError;
};

const char* jobStateName(ipp_jstate_t state);
// "job completed, queue processing; last failed request: ..." for failure messages.
std::string describe(const JobEnd& end);

class PrivateCups {
 public:
  // Starts the scheduler; throws std::runtime_error with cupsd's reasons.
  PrivateCups();
  // Stops the scheduler (and with it every job process) and removes the directory.
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // A queue with the printer's PPD and a file: device; returns the device's file.
  std::string addQueue(const std::string& queue);
  // A queue with the printer's PPD and a socket: device to 127.0.0.1:port,
  // as a network printer is set up (see socketDevice).
  void addSocketQueue(const std::string& queue, int port);
  // The device URI of a printer at 127.0.0.1:port for CUPS's socket backend.
  static std::string socketDevice(int port);
  // A driverless queue for the IPP printer at `printerUri`, as users add one:
  // `lpadmin -m everywhere`, which asks the printer what it supports and
  // makes the queue's PPD of the answer (see ppdFile).
  void addDriverlessQueue(const std::string& queue, const std::string& printerUri);
  // `lpadmin -p queue -o option`: a default of the queue's PPD or the queue.
  void setQueueOption(const std::string& queue, const std::string& option);
  // The PPD the scheduler keeps for the queue.
  std::string ppdFile(const std::string& queue) const { return fileIn("ppd/" + queue + ".ppd"); }
  // `lp -d queue [extra ...] file`; returns the job id.
  int print(const std::string& queue, const std::string& file, const std::vector<std::string>& extra = {});
  void cancel(int jobId);
  // Waits until the job has reached an end state (completed, canceled,
  // aborted, or stopped, which a failing filter leaves a job in for good) and
  // its processes are gone, so that the device file is complete.
  JobEnd waitForEnd(const std::string& queue, int jobId, std::chrono::seconds limit);
  // The pages that CUPS logged for the job in page_log, if it logged it.
  std::optional<int> loggedPages(int jobId) const;
  // The scheduler's log lines about the job, for failure messages.
  std::string jobLog(int jobId) const;

  // A directory inside the scheduler's own that the job processes may write.
  const std::string& sharedDir() const { return sharedDir_; }
  // The file the holding pre-filter creates once it holds a job mid-page.
  std::string heldMark() const { return sharedDir_ + "/held"; }
  std::string fileIn(const std::string& name) const { return root_ + "/" + name; }
  std::string cupsd() const { return fileIn("cupsd"); }

 private:
  void makeLayout();
  void makeServerBin();
  void addQueueWithDevice(const std::string& queue, const std::string& deviceUri);
  void runLpadmin(const std::string& queue, const std::string& deviceUri, const std::vector<std::string>& model);
  void startOnFreePort();
  void writeConfiguration(int port);
  bool start(int port);
  void stop();
  std::string errorLog() const;
  // Whether cupsd still runs, and the end of its log, for failure messages.
  std::string schedulerState() const;
  ipp_t* ippRequest(ipp_t* request, const std::string& resource);

  std::string installedModel_;  // empty: the build's filter and PPD
  std::string root_;
  std::string socket_;
  std::string sharedDir_;
  int port_ = 0;
  pid_t cupsd_ = -1;
  http_t* http_ = nullptr;
};

}  // namespace veltra::e2e
