#pragma once

#include <memory>
#include <string>

namespace ostrel::sim {

// Faults the update server can inject.
enum class ServerFault {
  kNone,
  kNotFound,       // 404 for every file
  kErrorPage,      // 500 with an HTML error page as the body
  kTruncated,      // the full Content-Length is announced, half the body is sent, then the connection closes
  kNoLength,       // the body is sent without Content-Length, ended by closing the connection
  kSlow,           // the body is sent in ten pieces, 100 ms apart
  kTruncatedOnce,  // as kTruncated for the first request of each file; later ones (a resume) are served
};

// Parses a fault name as given on the command line ("none", "404", "error-page", "truncate",
// "no-length", "slow", "truncate-once"); false for any other text.
bool ParseServerFault(const std::string& text, ServerFault* fault);

struct UpdateServerOptions {
  std::string root;  // folder served
  int port = 0;      // 0: a free port
  ServerFault fault = ServerFault::kNone;
  std::string fault_file;  // with a fault: only this file name gets it; empty: every file
  // A private key (PEM): NAME.xml.sig is then the signature of NAME.xml as served (with this server's
  // address in it), made on the fly.
  std::string sign_key;
};

// The update server's URL scheme over a folder, on loopback only:
//   GET /upd/get?action=getfile&file=NAME[&sn=..&sid=..&client=..]  ->  the file NAME of the folder.
// NAME must be a plain file name inside the folder; any other is refused with 403. In XML files the text
// {{UPDATE_HOST}} is replaced by the host the request was sent to, so that download URLs in a served
// software list point back at this server. Other files are streamed (any size, flat memory) and Range
// requests get their part. Each request is logged on standard output. A list's signature is made on the
// fly when the server has a signing key (its own address in the list changes the bytes).
class UpdateServer {
 public:
  explicit UpdateServer(UpdateServerOptions options);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Binds to 127.0.0.1 and starts listening; returns the port, or -1 when that fails.
  int Bind();
  // Accepts and serves connections until Stop().
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::sim
