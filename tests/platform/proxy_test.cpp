#include "platform/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ostrel {
namespace {

TEST(EnvironmentProxySourceTest, SplitsTheProxyVariable) {
  setenv("http_proxy", "http://alice:s3cret@proxy.plant.local:3128/", 1);
  ProxySettings proxy = EnvironmentProxySource().CurrentUserProxy();
  EXPECT_TRUE(proxy.enabled);
  EXPECT_EQ(proxy.server, "proxy.plant.local:3128");
  EXPECT_EQ(proxy.user, "alice");
  EXPECT_EQ(proxy.password, "s3cret");

  setenv("http_proxy", "", 1);
  setenv("HTTP_PROXY", "10.0.0.1:8080", 1);
  proxy = EnvironmentProxySource().CurrentUserProxy();
  EXPECT_EQ(proxy.server, "10.0.0.1:8080");
  EXPECT_EQ(proxy.user, "");

  unsetenv("HTTP_PROXY");
  EXPECT_FALSE(EnvironmentProxySource().CurrentUserProxy().enabled);
}

}  // namespace
}  // namespace ostrel
