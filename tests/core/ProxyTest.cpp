// The system proxy from the environment and ReadProxyInfo's reduction of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "core/KtInBase.h"
#include "core/ktiutil.h"
#include "platform/SystemSettings.h"

namespace ktinet {
namespace {

using Env = std::map<std::string, std::string>;

// Sets the proxy variables for one test and puts the previous environment back afterwards.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      FSaved[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ProxyEnvironment() {
    for (const auto& [name, value] : FSaved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "ftp_proxy",  "FTP_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::optional<std::string>> FSaved;
};

struct Read {
  String server;
  bool use;
  int port;
};

Read ReadWith(const std::map<std::string, std::string>& env, Read start = {u"caller", true, 1234}) {
  ProxyEnvironment scope(env);
  ReadProxyInfo(start.server, start.use, start.port);
  return start;
}

TEST(ProxyInfo, EnvironmentPresentedAsSystemProxyText) {
  {
    ProxyEnvironment env(Env{});
    TSystemProxy p = ReadSystemProxy();
    EXPECT_FALSE(p.Enabled);
    EXPECT_FALSE(p.HasServer);
  }
  {
    // One proxy for everything is the plain form; schemes, credentials and paths go.
    ProxyEnvironment env(Env{{"http_proxy", "http://user:pw@proxy.example:3128/"},
                          {"https_proxy", "proxy.example:3128"}});
    TSystemProxy p = ReadSystemProxy();
    EXPECT_TRUE(p.Enabled);
    EXPECT_EQ(p.Server, u"proxy.example:3128");
  }
  {
    ProxyEnvironment env(Env{{"http_proxy", "http://h1:81"}, {"https_proxy", "h2:82"}, {"FTP_PROXY", "ftp://h3:83/"}});
    EXPECT_EQ(ReadSystemProxy().Server, u"http=h1:81;https=h2:82;ftp=h3:83");
  }
  {
    // HTTP_PROXY is what a CGI program gets from a request's "Proxy:" header: never read.
    ProxyEnvironment env(Env{{"HTTP_PROXY", "http://attacker:81"}});
    EXPECT_FALSE(ReadSystemProxy().Enabled);
    EXPECT_EQ(SystemProxyValue("http"), u"");
  }
  {
    // A proxy for https (or ftp) alone is no proxy for plain HTTP: the text names its scheme.
    ProxyEnvironment env(Env{{"https_proxy", "h2:82"}});
    EXPECT_EQ(ReadSystemProxy().Server, u"https=h2:82");
    ProxyEnvironment env2(Env{{"HTTPS_PROXY", "h2:82"}, {"ftp_proxy", "h2:82"}});
    EXPECT_EQ(ReadSystemProxy().Server, u"https=h2:82;ftp=h2:82");
  }
  {
    // Credentials of http_proxy, percent-decoded; the other variables' stay theirs.
    ProxyEnvironment env(Env{{"http_proxy", "http://us%40er:p%3Ass%20w@h1:81/"}, {"https_proxy", "http://x:y@h2:82"}});
    TSystemProxy p = ReadSystemProxy();
    EXPECT_EQ(p.User, u"us@er");
    EXPECT_EQ(p.Password, u"p:ss w");
  }
  {
    // The lower-case form wins.
    ProxyEnvironment env(Env{{"http_proxy", "low:1"}, {"HTTP_PROXY", "up:2"}});
    EXPECT_EQ(ReadSystemProxy().Server, u"low:1");
  }
  EXPECT_EQ(ProxyHostPortFromUrl(u" socks5://a@b@[::1]:1080/x "), u"[::1]:1080");
}

TEST(ProxyInfo, ReadProxyInfoForms) {
  Read r = ReadWith({{"http_proxy", "http://proxy.example:3128/"}});
  EXPECT_EQ(r.server, u"proxy.example");
  EXPECT_EQ(r.port, 3128);
  EXPECT_TRUE(r.use);

  r = ReadWith({{"http_proxy", "h1:81"}, {"https_proxy", "h2:82"}});
  EXPECT_EQ(r.server, u"h1");
  EXPECT_EQ(r.port, 81);

  r = ReadWith({{"http_proxy", "host:abc"}});
  EXPECT_EQ(r.server, u"host");
  EXPECT_EQ(r.port, 0);

  // A name without a port keeps the caller's port.
  r = ReadWith({{"http_proxy", "http://plainhost"}});
  EXPECT_EQ(r.server, u"plainhost");
  EXPECT_EQ(r.port, 1234);

  // Nothing set: no proxy, and server and port stay as the caller had them.
  r = ReadWith({});
  EXPECT_FALSE(r.use);
  EXPECT_EQ(r.server, u"caller");
  EXPECT_EQ(r.port, 1234);

  // A proxy named only for https leaves plain traffic direct.
  r = ReadWith({{"https_proxy", "10.1.2.3:8080"}});
  EXPECT_FALSE(r.use);

  // FillProxyInfo takes the same into the settings object, credentials and no_proxy too.
  ProxyEnvironment env(Env{{"http_proxy", "http://me:pw%21@10.1.2.3:8080"}, {"NO_PROXY", "localhost,.lan"}});
  TKtInetProxy proxy;
  proxy.SetPort(1);
  proxy.FillProxyInfo();
  EXPECT_TRUE(proxy.UseProxy());
  EXPECT_EQ(proxy.Server(), u"10.1.2.3");
  EXPECT_EQ(proxy.Port(), 8080);
  EXPECT_EQ(proxy.User(), u"me");
  EXPECT_EQ(proxy.Password(), u"pw!");
  EXPECT_EQ(proxy.NoProxy(), u"localhost,.lan");
  EXPECT_FALSE(proxy.AppliesTo(u"printer.lan"));
  EXPECT_TRUE(proxy.AppliesTo(u"example.com"));
  TKtInetProxy copy;
  copy.Assign(&proxy);
  EXPECT_EQ(copy.NoProxy(), proxy.NoProxy());
}

TEST(ProxyInfo, NoProxyListsAsCurlReadsThem) {
  EXPECT_TRUE(NoProxyMatches(u"*", u"anything.example"));
  EXPECT_TRUE(NoProxyMatches(u"example.com", u"example.com"));
  EXPECT_TRUE(NoProxyMatches(u"example.com", u"WWW.Example.COM"));
  EXPECT_TRUE(NoProxyMatches(u" a.test , .example.com ", u"www.example.com"));
  EXPECT_TRUE(NoProxyMatches(u".example.com", u"example.com"));
  EXPECT_FALSE(NoProxyMatches(u"example.com", u"badexample.com"));
  EXPECT_FALSE(NoProxyMatches(u"www.example.com", u"example.com"));
  EXPECT_TRUE(NoProxyMatches(u"127.0.0.1:8080", u"127.0.0.1"));
  EXPECT_FALSE(NoProxyMatches(u"127.0.0.1", u"127.0.0.10"));
  EXPECT_TRUE(NoProxyMatches(u"::1,[fd00::5]", u"::1"));
  EXPECT_TRUE(NoProxyMatches(u"::1,[fd00::5]", u"[fd00::5]"));
  EXPECT_FALSE(NoProxyMatches(u"", u"example.com"));
  EXPECT_FALSE(NoProxyMatches(u",,", u"example.com"));
  EXPECT_TRUE(NoProxyMatches(u"example.com.", u"example.com."));
}

TEST(ProxyInfo, ReductionOfTheProxyText) {
  auto reduce = [](String server, bool use, int port = 99) {
    ReduceProxyInfo(server, use, port);
    return Read{server, use, port};
  };
  Read r = reduce(u"ftp=h1:21;http=h2:8080;https=h3:443", true);
  EXPECT_EQ(r.server, u"h2");
  EXPECT_EQ(r.port, 8080);
  r = reduce(u"http=h2:8080", true);
  EXPECT_EQ(r.server, u"h2");
  EXPECT_EQ(r.port, 8080);
  r = reduce(u"https=h3:443;http=h4", true);
  EXPECT_EQ(r.server, u"h4");
  EXPECT_EQ(r.port, 99);
  // Not enabled: the raw text stays unparsed.
  r = reduce(u"http=h1:1;https=h2:2", false);
  EXPECT_EQ(r.server, u"http=h1:1;https=h2:2");
  EXPECT_EQ(r.port, 99);
  // No entry for plain traffic: no proxy, rather than a host called "https=h3".
  r = reduce(u"https=h3:443;ftp=h1:21", true);
  EXPECT_FALSE(r.use);
  // A bracketed IPv6 host keeps its colons.
  r = reduce(u"[::1]:3128", true);
  EXPECT_EQ(r.server, u"::1");
  EXPECT_EQ(r.port, 3128);
  r = reduce(u"http=[fd00::5]:8080;https=x:1", true);
  EXPECT_EQ(r.server, u"fd00::5");
  EXPECT_EQ(r.port, 8080);
}

}  // namespace
}  // namespace ktinet
