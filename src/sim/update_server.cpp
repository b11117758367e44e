#include "sim/update_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "util/running_log.h"

namespace ostrel::sim {

namespace fs = std::filesystem;

namespace {

// Files served whole (lists, and any file a fault is applied to) are at most this large.
constexpr std::uint64_t kMaxWholeFile = 64u << 20;

constexpr const char* kErrorPage =
    "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The update service is not available right "
    "now.</p></body></html>\n";

// A plain file name: no folder part, no parent step, not hidden.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos && name[0] != '.' && name.find('\0') == std::string::npos;
}

// A regular file of at most kMaxWholeFile bytes, whole; false for anything else.
bool ReadWholeFile(const fs::path& path, std::string* content) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > kMaxWholeFile || error) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *content = buffer.str();
  return static_cast<bool>(in);
}

// Serves a file of any size in pieces read as they are sent: the server's memory does not grow with the
// file. A Range request gets its part (the HTTP library picks the offsets).
void StreamFile(const fs::path& path, std::uint64_t size, const char* type, httplib::Response& response) {
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  response.set_content_provider(
      size, type, [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::array<char, 65536> piece{};
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(piece.data(), static_cast<std::streamsize>(std::min(length, piece.size())));
        const std::streamsize got = in->gcount();
        return got > 0 && sink.write(piece.data(), static_cast<std::size_t>(got));
      });
}

// The detached signature (SHA-256, DER) of `data` with the private key in the PEM file; empty when it
// cannot be made.
std::string Sign(const std::string& key_file, const std::string& data) {
  std::FILE* file = std::fopen(key_file.c_str(), "rb");
  if (file == nullptr) {
    return "";
  }
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(file);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t size = 0;
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) != 1) {
    return "";
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                     data.size()) != 1) {
    return "";
  }
  signature.resize(size);
  return signature;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

bool ParseServerFault(const std::string& text, ServerFault* fault) {
  static const std::pair<const char*, ServerFault> kNames[] = {
      {"none", ServerFault::kNone},
      {"404", ServerFault::kNotFound},
      {"error-page", ServerFault::kErrorPage},
      {"truncate", ServerFault::kTruncated},
      {"no-length", ServerFault::kNoLength},
      {"slow", ServerFault::kSlow},
      {"truncate-once", ServerFault::kTruncatedOnce}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *fault = value;
      return true;
    }
  }
  return false;
}

struct UpdateServer::Impl {
  explicit Impl(UpdateServerOptions server_options) : options(std::move(server_options)) {
    server.Get("/upd/get", [this](const httplib::Request& request, httplib::Response& response) {
      Serve(request, response);
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::string target = request.path;
      std::string separator = "?";
      for (const auto& [key, value] : request.params) {
        target += separator + key + "=" + value;
        separator = "&";
      }
      Log("%s %s %d\n", request.method.c_str(), target.c_str(), response.status);
    });
  }

  void Serve(const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("action") != "getfile" || !request.has_param("file")) {
      response.status = 400;
      response.set_content("Bad request: action=getfile&file=NAME expected\n", "text/plain");
      return;
    }
    const std::string name = request.get_param_value("file");
    if (!IsPlainFileName(name)) {
      response.status = 403;
      response.set_content("Refused: not a file of this server\n", "text/plain");
      return;
    }
    const bool faulty =
        options.fault != ServerFault::kNone && (options.fault_file.empty() || options.fault_file == name);
    if (faulty && options.fault == ServerFault::kNotFound) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    if (faulty && options.fault == ServerFault::kErrorPage) {
      response.status = 500;
      response.set_content(kErrorPage, "text/html");
      return;
    }
    if (!options.sign_key.empty() && name.size() > 8 && name.compare(name.size() - 8, 8, ".xml.sig") == 0) {
      std::string list;
      if (ReadWholeFile(fs::path(options.root) / name.substr(0, name.size() - 4), &list)) {
        ReplaceAll(list, "{{UPDATE_HOST}}", request.get_header_value("Host"));
        const std::string signature = Sign(options.sign_key, list);
        if (!signature.empty()) {
          response.set_content(signature, "application/octet-stream");
          return;
        }
      }
    }
    const fs::path path = fs::path(options.root) / name;
    std::error_code error;
    const bool exists = fs::is_regular_file(path, error);
    const std::uint64_t size = exists ? fs::file_size(path, error) : 0;
    if (!exists || error) {
      response.status = 404;
      response.set_content("Not found\n", "text/plain");
      return;
    }
    const bool xml = name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
    const char* type = xml ? "text/xml" : "application/octet-stream";
    const bool cut_now = faulty && (options.fault != ServerFault::kTruncatedOnce || FirstRequestFor(name));
    if (!cut_now && !xml) {
      StreamFile(path, size, type, response);
      return;
    }
    // Lists are small and name this server in their URLs; faults work on the whole body.
    auto content = std::make_shared<std::string>();
    if (!ReadWholeFile(path, content.get())) {
      response.status = 500;
      response.set_content("File too large to serve with a fault or as a list\n", "text/plain");
      return;
    }
    if (xml) {
      ReplaceAll(*content, "{{UPDATE_HOST}}", request.get_header_value("Host"));
    }
    if (!cut_now) {
      response.set_content(*content, type);
      return;
    }
    switch (options.fault) {
      case ServerFault::kTruncated:
      case ServerFault::kTruncatedOnce:
        response.set_content_provider(content->size(), type,
                                      [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        const std::size_t half = content->size() / 2;
                                        if (offset < half) {
                                          sink.write(content->data() + offset, half - offset);
                                          return true;
                                        }
                                        return false;  // closes the connection short of the announced length
                                      });
        break;
      case ServerFault::kNoLength:
        // Without a length the body ends when the connection does: after the last byte the provider
        // stops, and the connection closes. It comes in ten pieces, 150 ms apart, so that a client sees
        // a transfer in progress whose size it cannot know.
        response.set_content_provider(type, [content](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= content->size()) {
            return false;
          }
          if (offset > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
          }
          const std::size_t piece = content->size() / 10 + 1;
          sink.write(content->data() + offset, std::min(piece, content->size() - offset));
          return true;
        });
        break;
      default:  // slow
        response.set_content_provider(content->size(), type,
                                      [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        const std::size_t piece = content->size() / 10 + 1;
                                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                        const std::size_t n = std::min(piece, content->size() - offset);
                                        sink.write(content->data() + offset, n);
                                        return true;
                                      });
        break;
    }
  }

  // True the first time a file is asked for.
  bool FirstRequestFor(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex);
    return asked.insert(name).second;
  }

  UpdateServerOptions options;
  httplib::Server server;
  std::mutex mutex;
  std::set<std::string> asked;
};

UpdateServer::UpdateServer(UpdateServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

UpdateServer::~UpdateServer() = default;

int UpdateServer::Bind() {
  if (impl_->options.port == 0) {
    return impl_->server.bind_to_any_port("127.0.0.1");
  }
  return impl_->server.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1;
}

void UpdateServer::Run() {
  impl_->server.listen_after_bind();
}

void UpdateServer::Stop() {
  impl_->server.stop();
}

}  // namespace ostrel::sim
