#pragma once

#include <memory>
#include <optional>
#include <string>

namespace ostrel::sim {

// Faults the update server can inject.
enum class ServerFault {
  kNone,
  kNotFound,        // 404 for every file
  kErrorPage,       // 500 with an HTML error page as the body
  kTruncated,       // the full Content-Length is announced, half the body is sent, then the connection closes
  kNoLength,        // the body is sent without Content-Length, ended by closing the connection
  kSlow,            // the body is sent in ten pieces, 100 ms apart
  kTruncatedOnce,   // as kTruncated for the first request of each file; later ones (a resume) are served
  kStatusWithBody,  // the file's own content, sent with the status in fault_status (an error with a list)
  kPartial,         // a request for the whole file answered with 206: its first half, then zeros
  kWait,            // the whole answer, held back fault_status milliseconds (a server slow to answer)
};

// Parses a fault name as given on the command line ("none", "404", "error-page", "truncate",
// "no-length", "slow", "truncate-once", "partial", or "status-NNN" for kStatusWithBody with the status
// NNN); false for any other text.
bool ParseServerFault(const std::string& text, ServerFault* fault, int* status);

struct UpdateServerOptions {
  std::string root;  // folder served
  int port = 0;      // 0: a free port
  ServerFault fault = ServerFault::kNone;
  int fault_status = 0;    // of kStatusWithBody; of kWait, the milliseconds
  std::string fault_file;  // with a fault: only this file name gets it; empty: every file
  // A private key (PEM): NAME.xml.sig is then the signature of NAME.xml as served (with this server's
  // address in it), made on the fly, and so is an image's NAME.bin.sig (the signature of its statement,
  // ImageStatement) when the folder holds none.
  std::string sign_key;
  // The host[:port] clients reach this server by, the only Host a list is signed for (so that the server
  // is no oracle signing lists that name any host); empty: the address it listens on, 127.0.0.1:PORT.
  std::string signed_host;
};

// The statement a firmware image of the folder is signed with (util/firmware_statement.h): its name, the
// version the folder's products_info.xml offers for its product and prefix, and its SHA-256. Nothing when
// the name is no image name, the image is not there or the product data offers no version for it.
std::optional<std::string> ImageStatement(const std::string& root, const std::string& image_name);
// The statement a package installer's signature signs (util/firmware_statement.h): its name, the version of
// the software list's item whose download URL names it, and its SHA-256; nothing when no item names it.
std::optional<std::string> PackageStatement(const std::string& root, const std::string& installer_name);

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
