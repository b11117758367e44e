/*
 * Takes the proxy from the environment and cuts the text down from both ends until only host and
 * port remain.
 */
#include "platform/proxy.h"

#include <cstdlib>

namespace ostrel {

ProxySettings EnvironmentProxySource::CurrentUserProxy() {
  const char* value = std::getenv("http_proxy");
  if (value == nullptr || *value == '\0') {
    value = std::getenv("HTTP_PROXY");
  }
  ProxySettings proxy;
  if (value == nullptr || *value == '\0') {
    return proxy;
  }
  std::string text = value;
  if (const auto scheme = text.find("://"); scheme != std::string::npos) {
    text.erase(0, scheme + 3);
  }
  if (const auto slash = text.find('/'); slash != std::string::npos) {
    text.erase(slash);
  }
  // The last '@' ends the credentials and the first ':' splits them, so a password may hold both:
  // "ann:p@s:s@host:8080" gives user "ann", password "p@s:s" and server "host:8080".
  if (const auto at = text.rfind('@'); at != std::string::npos) {
    const std::string credentials = text.substr(0, at);
    text.erase(0, at + 1);
    const auto colon = credentials.find(':');
    proxy.user = credentials.substr(0, colon);
    if (colon != std::string::npos) {
      proxy.password = credentials.substr(colon + 1);
    }
  }
  proxy.server = text;
  proxy.enabled = !text.empty();
  return proxy;
}

}  // namespace ostrel
