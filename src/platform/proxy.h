#pragma once

#include <string>

namespace ostrel {

// The current user's proxy set-up. The password is a secret: it is never printed, logged, reported or
// written to disk.
struct ProxySettings {
  bool enabled = false;
  std::string server;  // host[:port]
  std::string user;
  std::string password;
};

class ProxySource {
 public:
  virtual ~ProxySource() = default;
  virtual ProxySettings CurrentUserProxy() = 0;
};

// Linux: http_proxy, then HTTP_PROXY ("[scheme://][user[:password]@]host[:port][/]").
class EnvironmentProxySource : public ProxySource {
 public:
  ProxySettings CurrentUserProxy() override;
};

}  // namespace ostrel
