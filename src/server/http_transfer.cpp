#include "server/http_transfer.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/settings.h"
#include "util/ascii_text.h"
#include "util/error.h"
#include "util/fixed_text.h"
#include "util/private_files.h"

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

// The scheme and host of a URL (a URL without a scheme is http's, as libcurl takes it); empty when the URL
// cannot be read.
struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts PartsOf(const std::string& url) {
  UrlParts parts;
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK) {
    return parts;
  }
  for (auto [part, text] :
       {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) == CURLUE_OK && value != nullptr) {
      *text = value;
    }
    curl_free(value);
  }
  return parts;
}

// Free bytes for an unprivileged writer in the folder of `file`; the most there can be when it cannot be
// told.
std::uint64_t FreeBytesBeside(const std::string& file) {
  const std::string folder = std::filesystem::path(file).parent_path().string();
  struct statvfs info {};
  if (statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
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

std::size_t HTTP_Worker_Proxy::OnBody(char* data, std::size_t size, std::size_t count, void* record) {
  auto* worker = static_cast<HTTP_Worker_Proxy*>(record);
  const std::size_t bytes = size * count;
  const auto too_large = [worker] {
    worker->refusal_ =
        Format("the file is larger than %llu bytes", static_cast<unsigned long long>(worker->max_bytes_));
    return std::size_t{0};
  };
  // A resumed transfer takes only the rest of the body: any other answer is no part of the file.
  if (worker->resume_from_ > 0 && worker->ResponseCode() != 206) {
    worker->refusal_ = "the server did not resume the download";
    return 0;
  }
  if (worker->written_ == worker->resume_from_) {
    // The first piece of this attempt: the announced length must fit the cap and the disk.
    curl_off_t length = -1;
    curl_easy_getinfo(worker->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) {
      const auto rest = static_cast<std::uint64_t>(length);
      if (worker->max_bytes_ != 0 && worker->written_ + rest > worker->max_bytes_) {
        return too_large();
      }
      const std::uint64_t free = FreeBytesBeside(worker->target_);
      if (rest > free) {
        worker->refusal_ =
            Format("not enough free space: %llu bytes needed, %llu available",
                   static_cast<unsigned long long>(rest), static_cast<unsigned long long>(free));
        return 0;
      }
    }
  }
  if (worker->max_bytes_ != 0 && worker->written_ + bytes > worker->max_bytes_) {
    return too_large();
  }
  const std::size_t stored = std::fwrite(data, 1, bytes, worker->file_);
  worker->written_ += stored;
  if (stored != bytes) {
    worker->refusal_ = "the file cannot be written (is the disk full?)";
  }
  return stored;
}

int HTTP_Worker_Proxy::OnProgress(void* record, curl_off_t total, curl_off_t received, curl_off_t,
                                  curl_off_t) {
  auto* worker = static_cast<HTTP_Worker_Proxy*>(record);
  TransferProgress& progress = worker->progress_;
  // Counted over the whole file, also while the rest of it is being fetched.
  const auto base = static_cast<curl_off_t>(worker->resume_from_);
  total = total > 0 ? total + base : total;
  received += base;
  if (std::chrono::steady_clock::now() >= worker->deadline_) {
    worker->refusal_ = Format("the download took longer than %ld s", worker->deadline_seconds_);
    return 1;
  }
  progress.percent =
      received > 0 && total > 0 ? static_cast<double>(received) / static_cast<double>(total) * 100.0 : 0.0;
  progress.total = total;
  progress.received = received;
  return worker->cancel_ != nullptr && worker->cancel_->load() ? 1 : 0;
}

long HTTP_Worker_Proxy::ResponseCode() const {
  long status = 0;
  return easy_ != nullptr && curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK ? status
                                                                                                   : 0;
}

void HTTP_Worker_Proxy::Initialise() {
  if (target_.empty()) {
    throw Error("File store name is empty");
  }
  // Only web transfers: a list or a server must not make the program read local files or talk to other
  // services.
  const std::string scheme = PartsOf(url_).scheme;
  if (scheme != "http" && scheme != "https") {
    throw Error(
        Format("Refused to download %s: only http and https are allowed", url_.c_str()).substr(0, 511));
  }
  // The body goes into a file of its own beside the target, made afresh (never through a link someone
  // left in its place) and moved over the target once the transfer has come through.
  partial_ = target_ + ".part";
  file_ = CreateFreshFile(partial_).release();
  if (file_ == nullptr) {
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
  written_ = 0;
  resume_from_ = 0;
  deadline_seconds_ = DownloadTimeoutFor(settings_, max_bytes_);
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds_);
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str()), "curl_easy_setopt(CURLOPT_URL)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, OnBody),
            "curl_easy_setopt(CURLOPT_WRITEFUNCTION)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this), "curl_easy_setopt(CURLOPT_WRITEDATA)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"),
            "curl_easy_setopt(CURLOPT_PROTOCOLS_STR)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
            "curl_easy_setopt(CURLOPT_REDIR_PROTOCOLS_STR)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, settings_.connect_seconds),
            "curl_easy_setopt(CURLOPT_CONNECTTIMEOUT)");
  // Less than a byte a second over the stall time ends the transfer: a server that stops sending is not
  // waited for forever.
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L),
            "curl_easy_setopt(CURLOPT_LOW_SPEED_LIMIT)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, settings_.stall_seconds),
            "curl_easy_setopt(CURLOPT_LOW_SPEED_TIME)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_),
            "curl_easy_setopt(CURLOPT_ERRORBUFFER)");
  // Large receive buffers, as the curl tool uses: fewer callbacks and writes for large images.
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 102400L), "curl_easy_setopt(CURLOPT_BUFFERSIZE)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_USERAGENT, "libcurl-agent/1.0"),
            "curl_easy_setopt(CURLOPT_USERAGENT)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, OnProgress),
            "curl_easy_setopt(CURLOPT_XFERINFOFUNCTION)");
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this), "curl_easy_setopt(CURLOPT_XFERINFODATA)");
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
  attempts_ = 1;
  SetState(kReady);
  done_ = false;
}

bool HTTP_Worker_Proxy::Retry() {
  if (attempts_ >= 3 || result_ == CURLE_ABORTED_BY_CALLBACK || file_ == nullptr) {
    return false;
  }
  if (resume_from_ > 0) {
    // The server would not give the rest (it answered the range with the whole file, or not at all):
    // once more from the start.
    if (result_ == CURLE_RANGE_ERROR || ResponseCode() != 206) {
      Restart(0);
      return true;
    }
    return false;
  }
  // A body that broke off after some bytes of a good answer: the rest is asked for once.
  const bool broke_off = result_ == CURLE_PARTIAL_FILE || result_ == CURLE_RECV_ERROR ||
                         result_ == CURLE_OPERATION_TIMEDOUT || result_ == CURLE_GOT_NOTHING;
  const long status = ResponseCode();
  if (attempts_ == 1 && broke_off && refusal_.empty() && written_ > 0 && status >= 200 && status < 300) {
    Restart(written_);
    return true;
  }
  return false;
}

void HTTP_Worker_Proxy::Restart(std::uint64_t resume_from) {
  curl_multi_remove_handle(multi_, easy_);
  std::fflush(file_);
  if (resume_from == 0) {
    if (ftruncate(fileno(file_), 0) != 0) {
      throw Error(Format("Error creating target file: %s\n", target_.c_str()).substr(0, 259));
    }
    std::rewind(file_);
  }
  written_ = resume_from;
  resume_from_ = resume_from;
  refusal_.clear();
  error_text_[0] = '\0';
  result_ = CURLE_OK;
  ++attempts_;
  CheckEasy(curl_easy_setopt(easy_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resume_from)),
            "curl_easy_setopt(CURLOPT_RESUME_FROM_LARGE)");
  CheckMulti(curl_multi_add_handle(multi_, easy_), "curl_multi_add_handle()");
  FirstPerform();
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
  // Only a body that came through whole was received: what broke off or was refused is gone.
  return written_ > 0 && result_ == CURLE_OK && refusal_.empty();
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
      if (Retry()) {
        continue;
      }
      SetState(kFinished);
      done_ = true;
    }
  }
  return done_;
}

bool HTTP_Worker_Proxy::Succeeded() const {
  const long status = ResponseCode();
  return state_ == kFinished && result_ == CURLE_OK && refusal_.empty() && status >= 200 && status < 300 &&
         !PartOfAWhole(status);
}

bool HTTP_Worker_Proxy::PartOfAWhole(long status) const {
  // A part is the answer to a resume only; asked for the whole file, a part is not the file.
  return status == 206 && resume_from_ == 0;
}

std::string HTTP_Worker_Proxy::FailureReason() const {
  if (state_ != kFinished && state_ != kFailed) {
    return "";
  }
  if (!refusal_.empty()) {
    return refusal_;
  }
  if (result_ == CURLE_ABORTED_BY_CALLBACK) {
    return "the download was cancelled";
  }
  if (result_ == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connected = 0;
    curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0) {
      return "timed out connecting to " + PartsOf(proxy_.empty() ? url_ : proxy_).host;
    }
    return Format("no data for %ld s", settings_.stall_seconds);
  }
  if (result_ != CURLE_OK) {
    return error_text_[0] != '\0' ? std::string(error_text_) : std::string(curl_easy_strerror(result_));
  }
  const long status = ResponseCode();
  if (status == 407) {
    return "the proxy refused the user name or password (HTTP 407)";
  }
  if (status == 401) {
    // Some proxies (tinyproxy) refuse a login with 401 rather than 407.
    return proxy_.empty() ? "the server refused the login (HTTP 401)"
                          : "the proxy or the server refused the login (HTTP 401)";
  }
  if (PartOfAWhole(status)) {
    return "the server answered a request for the whole file with a part of it (HTTP 206)";
  }
  return status >= 200 && status < 300 ? "" : Format("the server answered HTTP %ld", status);
}

namespace {

std::string StateFolderOf(const Settings& settings) {
  const std::string folder = settings.Get(settings::kStateFolder);
  return folder == "none" ? "" : folder;
}

}  // namespace

DownloadSettings DownloadSettings::Of(const Settings& settings) {
  return {settings.Get(settings::kUpdateHost),       settings.Seconds(settings::kConnectTimeout),
          settings.Seconds(settings::kStallTimeout), settings.Seconds(settings::kListTimeout),
          settings.Seconds(settings::kImageTimeout), settings.Seconds(settings::kInstallerTimeout),
          settings.Get(settings::kPublisherKey),     StateFolderOf(settings)};
}

long DownloadTimeoutFor(const DownloadSettings& settings, std::uint64_t max_bytes) {
  // The caps tell the kinds apart: an image's, a list's or signature's, else an installer's (or no cap).
  if (max_bytes == kMaxFirmwareBytes) {
    return settings.image_seconds;
  }
  if (max_bytes != 0 && max_bytes <= kMaxListBytes) {
    return settings.list_seconds;
  }
  return settings.installer_seconds;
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

std::string UpdateServerBaseUrl(const DownloadSettings& settings) {
  return settings.update_host + "/upd/get?action=getfile&";
}

std::string EscapeQueryValue(const std::string& value) {
  static const char* kHex = "0123456789ABCDEF";
  std::string escaped;
  for (const unsigned char c : value) {
    if (IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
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
