#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "util/fixed_text.h"

namespace ostrel {

class Settings;

// What the settings say of downloads: where the update server is, how long a download may wait, and where
// the publisher's key lies (see platform/settings.h).
struct DownloadSettings {
  std::string update_host;
  long connect_seconds = 0;
  long stall_seconds = 0;
  long list_seconds = 0;
  long image_seconds = 0;
  long installer_seconds = 0;
  std::string publisher_key;
  std::string state_folder;  // where the newest signed lists seen per host are kept; empty: nowhere
  static DownloadSettings Of(const Settings& settings);
};

// What the transfer-progress callback records.
struct TransferProgress {
  double last_time = 0.0;
  CURL* easy = nullptr;
  double percent = 0.0;
  curl_off_t total = 0;
  curl_off_t received = 0;
};

// One HTTP transfer of one URL into one file on libcurl's multi interface, blocking (Download) or in
// steps (Start, then Step) with a progress percentage between steps; optionally through a proxy. Library
// failures are thrown as Error texts naming the call. A worker serves one transfer and is not reused.
//
// Only http and https are spoken, to the server and in redirects. A transfer fails when it cannot connect
// within the connect time-out, when no byte arrives for the stall time-out, when the whole download takes
// longer than the time-out of its kind (told by its size cap), when the body passes the size cap or the free
// space of the target's folder, and when it is cancelled; FailureReason() says which. A body
// that breaks off is resumed once with a Range request, and fetched again from the start when the server
// does not take ranges.
class HTTP_Worker_Proxy {
 public:
  enum State : int { kIdle = 0, kFileOpened = 1, kReady = 2, kRunning = 4, kFinished = 5, kFailed = 6 };

  explicit HTTP_Worker_Proxy(DownloadSettings settings) : settings_(std::move(settings)) {}
  virtual ~HTTP_Worker_Proxy();
  HTTP_Worker_Proxy(const HTTP_Worker_Proxy&) = delete;
  HTTP_Worker_Proxy& operator=(const HTTP_Worker_Proxy&) = delete;

  void SetURL(const char* url);
  void SetTargetFile(const std::string& file) { target_ = file; }
  void SetProxy(const std::string& proxy) { proxy_ = proxy; }
  void SetProxyUserName(const std::string& user) { proxy_user_ = user; }
  void SetProxyPassword(const std::string& password) { proxy_password_ = password; }
  // The largest body taken; 0 for no cap.
  void SetMaxBytes(std::uint64_t max_bytes) { max_bytes_ = max_bytes; }
  // A flag another thread may set to end the transfer.
  void SetCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  // Blocking transfer; true when a body came through whole (whatever the HTTP status).
  bool Download();
  // The stepping form's start; the base class cannot start.
  virtual void Start();
  // Up to n wait-and-perform rounds of at most 100 ms; the done flag.
  bool Step(int rounds);
  float GetProgress() const { return static_cast<float>(progress_.percent); }
  bool IsFinishedOK() const { return state_ == kFinished; }
  int state() const { return state_; }

  // The transfer ended with the whole body of a successful answer: finished, no transfer error (a cut
  // body, a refused connection) and an HTTP status of 200 to 299. Files that are written into a camera or
  // run as programs are only taken when this holds.
  bool Succeeded() const;
  // Why a finished transfer did not succeed, in words ("timed out connecting to HOST", "no data for 60 s",
  // the server's HTTP status, curl's own text); empty when it succeeded or has not finished.
  std::string FailureReason() const;
  // How many times the transfer was started: 1, or 2 after a resume or a fresh start.
  int attempts() const { return attempts_; }

 protected:
  void Initialise();
  void FirstPerform();

 private:
  void SetState(State state);
  void CloseFile();
  // The body's bytes go into the file, within the cap and the free space.
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* worker);
  static int OnProgress(void* worker, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t);
  long ResponseCode() const;
  // A 206 answer where the whole file was asked for.
  bool PartOfAWhole(long status) const;
  // After a transfer ended: starts it again (resumed or afresh) when that can help; true when it did.
  bool Retry();
  void Restart(std::uint64_t resume_from);

  DownloadSettings settings_;
  int state_ = kIdle;
  std::string url_;
  std::string target_;
  std::string partial_;  // the file the body is written to until the transfer has come through
  std::string proxy_;
  std::string proxy_user_;
  std::string proxy_password_;
  std::FILE* file_ = nullptr;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  TransferProgress progress_;
  bool done_ = false;
  int running_ = 0;
  std::chrono::steady_clock::time_point deadline_{};  // of the whole download, resumes included
  long deadline_seconds_ = 0;
  CURLcode result_ = CURLE_OK;  // of the finished transfer
  std::uint64_t max_bytes_ = 0;
  const std::atomic<bool>* cancel_ = nullptr;
  std::uint64_t written_ = 0;      // bytes in the file
  std::uint64_t resume_from_ = 0;  // of the running attempt
  int attempts_ = 0;
  std::string refusal_;  // why the body was refused (cap, free space, a range not taken)
  char error_text_[CURL_ERROR_SIZE] = {};
};

class HTTP_Downloader : public HTTP_Worker_Proxy {
 public:
  using HTTP_Worker_Proxy::HTTP_Worker_Proxy;
  void Start() override;
};

// The largest file of each kind a download takes: what no genuine file comes near, so that an endless or
// hostile answer cannot fill the disk or the memory of the parser.
inline constexpr std::uint64_t kMaxListBytes = 16u << 20;        // product data, software list
inline constexpr std::uint64_t kMaxFirmwareBytes = 8u << 20;     // the largest camera flash
inline constexpr std::uint64_t kMaxInstallerBytes = 2ull << 30;  // a software package installer
inline constexpr std::uint64_t kMaxSignatureBytes = 64u << 10;   // its detached signature

// Seconds the whole download of a file with this size cap may take (the settings of lists, images and
// installers).
long DownloadTimeoutFor(const DownloadSettings& settings, std::uint64_t max_bytes);

// The proxy of a transfer as the user configured it: only the texts that are not empty reach the library.
// The password is kept in memory only.
struct TransferProxy {
  FixedText<512> server;
  FixedText<512> user;
  FixedText<512> password;

  // Copies each text that is given.
  void Set(const char* proxy_server, const char* proxy_user, const char* proxy_password);
  void ApplyTo(HTTP_Worker_Proxy& worker) const;
};

// The update server's base URL: the configured host followed by "/upd/get?action=getfile&".
std::string UpdateServerBaseUrl(const DownloadSettings& settings);
// A query value with everything but unreserved characters percent-encoded, so that it can neither add
// query keys nor change the path.
std::string EscapeQueryValue(const std::string& value);

}  // namespace ostrel
