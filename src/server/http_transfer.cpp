#include "server/http_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "platform/settings.h"
#include "util/error.h"
#include "util/fixed_text.h"

namespace ostrel {

namespace {

void CheckEasy(CURLcode code, const char* label) {
  if (code != CURLE_OK) {
    throw Error(Format("%s failed: %s\n", label, curl_easy_strerror(code)).substr(0, 511));
  }
}

void CheckMulti(CURLMcode code, const char* label) {
  if (code != CURLM_OK) {
    throw Error(Format("%s failed: %s\n", label, curl_multi_strerror(code)).substr(0, 511));
  }
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(file));
}

int OnProgress(void* record, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* progress = static_cast<TransferProgress*>(record);
  progress->percent =
      received > 0 && total > 0 ? static_cast<double>(received) / static_cast<double>(total) * 100.0 : 0.0;
  progress->total = total;
  progress->received = received;
  return 0;
}

// libcurl's global set-up belongs to the process and is not safe to run from two threads at once (the scan
// worker and the update flow both download): it runs once, on first use, and lasts until the process ends.
CURLcode InitialiseCurl() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
  return result;
}

}  // namespace

HTTP_Worker_Proxy::~HTTP_Worker_Proxy() {
  if (easy_ != nullptr) {
    if (multi_ != nullptr) {
      curl_multi_remove_handle(multi_, easy_);
    }
    curl_easy_cleanup(easy_);
  }
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
  }
  CloseFile();
  if (!partial_.empty()) {
    std::remove(partial_.c_str());  // a transfer never finished
  }
}

void HTTP_Worker_Proxy::SetURL(const char* url) {
  if (url != nullptr) {
    url_ = url;
  }
}

void HTTP_Worker_Proxy::CloseFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
}

void HTTP_Worker_Proxy::SetState(State state) {
  state_ = state;
  if (state == kFinished || state == kFailed) {
    CloseFile();
    // A transfer that came through (whatever the server answered) replaces the file; one that broke off
    // leaves the file as it was, rather than empty or cut short.
    if (!partial_.empty()) {
      if (state == kFinished && result_ == CURLE_OK) {
        std::rename(partial_.c_str(), target_.c_str());
      } else {
        std::remove(partial_.c_str());
      }
      partial_.clear();
    }
  }
}

void HTTP_Worker_Proxy::Initialise() {
  if (target_.empty()) {
    throw Error("File store name is empty");
  }
  // The body goes into a file of its own beside the target, made afresh (never through a link someone
  // left in its place) and moved over the target once the transfer has come through.
  partial_ = target_ + ".part";
  std::remove(partial_.c_str());
  const int descriptor = open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  file_ = descriptor >= 0 ? fdopen(descriptor, "wb") : nullptr;
  if (file_ == nullptr) {
    if (descriptor >= 0) {
      close(descriptor);
    }
    partial_.clear();
    throw Error(Format("Error creating target file: %s\n", target_.c_str()).substr(0, 259));
  }
  SetState(kFileOpened);
  CheckEasy(InitialiseCurl(), "curl_global_init(CURL_GLOBAL_ALL)");
  easy_ = curl_easy_init();
  if (easy_ == nullptr) {
    throw Error("ERROR: curl_easy_init failed");
  }
  progress_.last_time = 0.0;
  progress_.easy = easy_;
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str()), "curl_easy_setopt(CURLOPT_URL)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, WriteToFile),
            "curl_easy_setopt(CURLOPT_WRITEFUNCTION)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, file_), "curl_easy_setopt(CURLOPT_WRITEDATA)");
  // Large receive buffers, as the curl tool uses: fewer callbacks and writes for large images.
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 102400L), "curl_easy_setopt(CURLOPT_BUFFERSIZE)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_USERAGENT, "libcurl-agent/1.0"),
            "curl_easy_setopt(CURLOPT_USERAGENT)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, OnProgress),
            "curl_easy_setopt(CURLOPT_XFERINFOFUNCTION)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, &progress_),
            "curl_easy_setopt(CURLOPT_XFERINFODATA)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L), "curl_easy_setopt(CURLOPT_NOPROGRESS)");
  if (!proxy_.empty()) {
    CheckEasy(curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_.c_str()), "curl_easy_setopt(CURLOPT_PROXY)");
  }
  if (!proxy_user_.empty()) {
    CheckEasy(curl_easy_setopt(easy_, CURLOPT_PROXYUSERNAME, proxy_user_.c_str()),
              "curl_easy_setopt(CURLOPT_PROXYUSERNAME)");
  }
  if (!proxy_password_.empty()) {
    CheckEasy(curl_easy_setopt(easy_, CURLOPT_PROXYPASSWORD, proxy_password_.c_str()),
              "curl_easy_setopt(CURLOPT_PROXYPASSWORD)");
  }
  multi_ = curl_multi_init();
  CheckMulti(curl_multi_add_handle(multi_, easy_), "curl_multi_add_handle()");
  SetState(kReady);
  done_ = false;
}

void HTTP_Worker_Proxy::FirstPerform() {
  curl_multi_perform(multi_, &running_);
}

bool HTTP_Worker_Proxy::Download() {
  Initialise();
  SetState(kRunning);
  FirstPerform();
  while (!Step(1)) {
  }
  curl_off_t size = 0;
  return curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &size) == CURLE_OK && size > 0;
}

void HTTP_Worker_Proxy::Start() {
  throw Error("HTTP_Worker::Start can not be used");
}

void HTTP_Downloader::Start() {
  Initialise();
  FirstPerform();
}

bool HTTP_Worker_Proxy::Step(int rounds) {
  for (int i = 0; i < rounds && !done_; ++i) {
    const CURLMcode waited = curl_multi_wait(multi_, nullptr, 0, 100, nullptr);
    if (waited != CURLM_OK) {
      SetState(kFailed);
      CheckMulti(waited, "curl_multi_wait()");
    }
    const CURLMcode performed = curl_multi_perform(multi_, &running_);
    if (performed != CURLM_OK) {
      SetState(kFailed);
      CheckMulti(performed, "curl_multi_perform()");
    }
    if (running_ == 0) {
      int queued = 0;
      while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result_ = message->data.result;
        }
      }
      SetState(kFinished);
      done_ = true;
    }
  }
  return done_;
}

bool HTTP_Worker_Proxy::Succeeded() const {
  long status = 0;
  if (state_ != kFinished || result_ != CURLE_OK || easy_ == nullptr ||
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return false;
  }
  return status >= 200 && status < 300;
}

void TransferProxy::Set(const char* proxy_server, const char* proxy_user, const char* proxy_password) {
  if (proxy_server != nullptr) {
    server = proxy_server;
  }
  if (proxy_user != nullptr) {
    user = proxy_user;
  }
  if (proxy_password != nullptr) {
    password = proxy_password;
  }
}

void TransferProxy::ApplyTo(HTTP_Worker_Proxy& worker) const {
  if (!server.empty()) {
    worker.SetProxy(server.str());
  }
  if (!user.empty()) {
    worker.SetProxyUserName(user.str());
  }
  if (!password.empty()) {
    worker.SetProxyPassword(password.str());
  }
}

std::string UpdateServerBaseUrl() {
  return GetSetting(settings::kUpdateHost) + "/upd/get?action=getfile&";
}

std::string EscapeQueryValue(const std::string& value) {
  static const char* kHex = "0123456789ABCDEF";
  std::string escaped;
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    }
  }
  return escaped;
}

}  // namespace ostrel
