#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "util/fixed_text.h"

namespace ostrel {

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
class HTTP_Worker_Proxy {
 public:
  enum State : int { kIdle = 0, kFileOpened = 1, kReady = 2, kRunning = 4, kFinished = 5, kFailed = 6 };

  HTTP_Worker_Proxy() = default;
  virtual ~HTTP_Worker_Proxy();
  HTTP_Worker_Proxy(const HTTP_Worker_Proxy&) = delete;
  HTTP_Worker_Proxy& operator=(const HTTP_Worker_Proxy&) = delete;

  void SetURL(const char* url);
  void SetTargetFile(const std::string& file) { target_ = file; }
  void SetProxy(const std::string& proxy) { proxy_ = proxy; }
  void SetProxyUserName(const std::string& user) { proxy_user_ = user; }
  void SetProxyPassword(const std::string& password) { proxy_password_ = password; }

  // Blocking transfer; true when anything was received (whatever the HTTP status).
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

 protected:
  void Initialise();
  void FirstPerform();

 private:
  void SetState(State state);
  void CloseFile();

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
  CURLcode result_ = CURLE_OK;  // of the finished transfer
};

class HTTP_Downloader : public HTTP_Worker_Proxy {
 public:
  void Start() override;
};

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
std::string UpdateServerBaseUrl();
// A query value with everything but unreserved characters percent-encoded, so that it can neither add
// query keys nor change the path.
std::string EscapeQueryValue(const std::string& value);

}  // namespace ostrel
