#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

#include "core/KtInCnst.h"
#include "core/ktiutil.h"
#include "protocols/KtIHTTP.h"
#include "support/NginxServer.h"
#include "support/ScriptedServer.h"

namespace ktinet {
namespace {

using test::NginxServer;
using test::Script;
using test::ScriptedServer;

const std::string kHeaderBlock = "Proxy-Connection: Keep-Alive\r\n\r\n";

std::string Bytes(const String& s) { return StringToBytes(s); }

TEST(HttpClient, RequestBytesAreExact) {
  ScriptedServer server;
  for (int i = 0; i < 3; ++i) server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n"));
  TKtIHTTPClient http(nullptr);
  EXPECT_EQ(http.Action(), haHead);
  EXPECT_EQ(http.Port(), 80);
  EXPECT_TRUE(http.RemoveHeaders());
  http.SetHost(u"localhost");
  http.SetPort(server.Port());
  http.SetRequest(u"/index.html");
  http.Headers()->Add(u"X-One: 1");
  http.Headers()->Add(u"Accept: */*");
  http.Execute();

  // A body brings its length; it is the last thing of the request before the core's block.
  http.SetAction(haPost);
  http.Headers()->Clear();
  http.SetRequest(u"/form");
  http.SetBody(u"a=1&b=2");
  http.Execute();

  // A host given as an address reads back empty from Host; the Host line carries the address.
  http.SetAction(haGet);
  http.SetBody(u"");
  http.SetHost(u"127.0.0.1");
  http.SetRequest(u"/");
  http.Execute();
  ASSERT_TRUE(server.WaitDone(3));
  // The port is not HTTP's own, so it goes with the Host line.
  const std::string port = ":" + std::to_string(server.Port());
  EXPECT_EQ(server.Received(0), "HEAD /index.html HTTP/1.0\r\nHost: localhost" + port + "\r\nX-One: 1\r\nAccept: */*\r\n\r\n" + kHeaderBlock);
  EXPECT_EQ(server.Received(1), "POST /form HTTP/1.0\r\nHost: localhost" + port + "\r\nContent-Length: 7\r\n\r\na=1&b=2" + kHeaderBlock);
  EXPECT_EQ(server.Received(2), "GET / HTTP/1.0\r\nHost: 127.0.0.1" + port + "\r\n\r\n" + kHeaderBlock);
  EXPECT_EQ(http.Host(), u"");
  EXPECT_TRUE(server.Errors().empty());
}

TEST(HttpClient, AnswerIsSplitIntoHeadersAndBody) {
  ScriptedServer server;
  const std::string lfAnswer = "HTTP/1.0 200 OK\nServer: Fake/1.0\n\nline one\nline two";
  server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send(lfAnswer));
  server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send(lfAnswer));
  server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 200 OK\r\nX-Only: headers"));
  server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 404 Not Found\r\n\r\ngone"));
  server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n"));  // closes without a byte
  TKtIHTTPClient http(nullptr);
  http.SetHost(u"127.0.0.1");
  http.SetPort(server.Port());
  http.SetAction(haGet);
  http.SetRequest(u"/");
  int events = 0;
  String eventText;
  http.SetOnAfterExecute([&](TObject*, String& text) {
    ++events;
    eventText = text;
  });

  EXPECT_EQ(Bytes(http.Execute()), "line one\r\nline two\r\n");
  EXPECT_EQ(Bytes(eventText), lfAnswer) << "the event sees the whole answer";
  ASSERT_EQ(http.ResponseHeaders()->Count(), 2);
  EXPECT_EQ(http.ResponseHeaders()->Get(0), u"HTTP/1.0 200 OK");
  EXPECT_EQ(http.GetResponse(u"server"), u"Server: Fake/1.0");
  EXPECT_EQ(http.GetResponse(u"Location"), u"");

  http.SetRemoveHeaders(false);
  EXPECT_EQ(Bytes(http.Execute()), lfAnswer);
  EXPECT_EQ(http.ResponseHeaders()->Count(), 2);

  // Without an empty line the last line counts as the separator and goes.
  http.SetRemoveHeaders(true);
  EXPECT_EQ(Bytes(http.Execute()), "");
  ASSERT_EQ(http.ResponseHeaders()->Count(), 1);
  EXPECT_EQ(http.ResponseHeaders()->Get(0), u"HTTP/1.0 200 OK");

  // A 404 is the core's message; AfterExecute does not run, the last headers stay.
  EXPECT_EQ(http.Execute(), strKtInEFileNotFound);
  EXPECT_EQ(events, 3);
  EXPECT_EQ(http.ResponseHeaders()->Count(), 1);

  EXPECT_EQ(http.Execute(), u"");
  EXPECT_EQ(http.ResponseHeaders()->Count(), 0);
}

TEST(HttpClient, RedirectEventGetsTheWholeLocationLine) {
  ScriptedServer server;
  const std::string answer = "HTTP/1.0 302 Found\r\nlocation: http://127.0.0.1:9/new\r\n\r\nmoved\r\n";
  server.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send(answer));
  TKtIHTTPClient http(nullptr);
  http.SetHost(u"127.0.0.1");
  http.SetPort(server.Port());
  // A GET: the answer to a HEAD ends with its header lines, whatever the server sends after them.
  http.SetAction(haGet);
  String url;
  bool abortSeen = false;
  TObject* sender = nullptr;
  http.SetOnRedirect([&](TObject* s, String& u, bool& abort) {
    sender = s;
    url = u;
    abortSeen = abort;
  });
  EXPECT_EQ(Bytes(http.Execute()), "moved\r\n") << "not followed while Abort stays true";
  EXPECT_EQ(url, u"location: http://127.0.0.1:9/new");
  EXPECT_TRUE(abortSeen);
  EXPECT_EQ(sender, &http);
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST(HttpClient, LineBreaksInTheRequestAreRefusedBeforeSending) {
  ScriptedServer server;
  server.SetDefault(Script().ReadUntilClose());
  TKtIHTTPClient http(nullptr);
  http.SetHost(u"127.0.0.1");
  http.SetPort(server.Port());
  http.SetAction(haGet);
  const String bad[] = {u"/a\r\nX-Injected: 1", u"/a\nX-Injected: 1", u"/a\rX", String(u"/a\0b", 4)};
  for (const String& request : bad) {
    http.SetRequest(request);
    String result = http.Execute();
    EXPECT_NE(result.find(u"cannot be sent in a request"), String::npos) << UTF8Encode(result);
    EXPECT_EQ(http.LastError(), result);
  }
  http.SetRequest(u"/a");
  http.Headers()->Add(u"X-Fine: 1");
  http.Headers()->Add(u"X-Bad: 1\r\nX-Injected: 1");
  String result = http.Execute();
  EXPECT_NE(result.find(u"Header line 2"), String::npos) << UTF8Encode(result);
  // The proxy's lines too: the "proxy" here is the same silent server.
  http.Headers()->Clear();
  http.SetLoginPrompt(false);
  http.Proxy()->SetUseProxy(true);
  http.Proxy()->SetServer(u"127.0.0.1");
  http.Proxy()->SetPort(server.Port());
  http.Proxy()->SetUser(u"me\r\nX-Injected: 1");
  result = http.Execute();
  EXPECT_NE(result.find(u"The proxy user name holds"), String::npos) << UTF8Encode(result);
  http.Proxy()->SetUser(u"me");
  http.Proxy()->SetPassword(u"pw\n");
  result = http.Execute();
  EXPECT_NE(result.find(u"The proxy password holds"), String::npos) << UTF8Encode(result);
  http.Disconnect();
  server.Stop();
  for (size_t i = 0; i < server.ConnectionCount(); ++i) EXPECT_EQ(server.Received(i), "") << "connection " << i;
}

// A server at one port that redirects, and one at another port where the redirects lead.
struct RedirectPair {
  ScriptedServer from, to;
  TKtIHTTPClient http{nullptr};
  RedirectPair() {
    http.SetHost(u"127.0.0.1");
    http.SetPort(from.Port());
    http.SetRequest(u"/start");
    http.SetOnRedirect([](TObject*, String&, bool& abort) { abort = false; });
  }
  std::string ToUrl(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(to.Port()) + path; }
  static Script Answer(const std::string& status, const std::string& location) {
    return Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 " + status + "\r\nLocation: " + location +
                                                          "\r\n\r\nmoved");
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HttpClient, CredentialsStayWithTheHostTheyWereMeantFor) {
  RedirectPair p;
  // Same host and port: the lines go along. Another port: they stay behind; the rest goes.
  p.from.Add(RedirectPair::Answer("302 Found", "/same"));
  p.from.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 301 Moved\r\nLocation: " + p.ToUrl("/other") +
                                                           "\r\n\r\n"));
  p.to.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\narrived"));
  p.http.SetAction(haGet);
  p.http.Headers()->Add(u"Authorization: Basic YWxpY2U6c2VjcmV0");
  p.http.Headers()->Add(u"cookie: session=42");
  p.http.Headers()->Add(u"X-Trace: 7");
  EXPECT_EQ(Bytes(p.http.Execute()), "arrived\r\n");
  ASSERT_TRUE(p.to.WaitDone(1));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(Has(p.from.Received(i), "Authorization: Basic YWxpY2U6c2VjcmV0\r\n")) << i;
    EXPECT_TRUE(Has(p.from.Received(i), "cookie: session=42\r\n")) << i;
  }
  const std::string other = p.to.Received(0);
  EXPECT_EQ(other.rfind("GET /other HTTP/1.0\r\n", 0), 0u) << other;
  EXPECT_FALSE(Has(other, "Authorization")) << other;
  EXPECT_FALSE(Has(other, "cookie")) << other;
  EXPECT_TRUE(Has(other, "X-Trace: 7\r\n")) << other;

  // The next Execute starts with the application's lines again.
  p.http.SetHost(u"127.0.0.1");
  p.http.SetPort(p.to.Port());
  p.http.SetRequest(u"/again");
  p.to.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\n"));
  p.http.Execute();
  ASSERT_TRUE(p.to.WaitDone(2));
  EXPECT_TRUE(Has(p.to.Received(1), "Authorization: Basic")) << p.to.Received(1);
}

TEST(HttpClient, WhichAnswersRedirectAndWithWhatMethod) {
  struct Case {
    std::string status;
    TKtIHTTPAction action;
    std::string expectStart;  // of the followed request; empty when nothing is followed
    bool keepsBody;
  };
  const Case cases[] = {
      {"301 Moved Permanently", haPost, "GET /next HTTP/1.0\r\n", false},
      {"302 Found", haPost, "GET /next HTTP/1.0\r\n", false},
      {"303 See Other", haPost, "GET /next HTTP/1.0\r\n", false},
      {"303 See Other", haHead, "HEAD /next HTTP/1.0\r\n", false},
      {"307 Temporary Redirect", haPost, "POST /next HTTP/1.0\r\n", true},
      {"308 Permanent Redirect", haPost, "POST /next HTTP/1.0\r\n", true},
      {"302 Found", haGet, "GET /next HTTP/1.0\r\n", false},
      {"201 Created", haPost, "", false},
      {"200 OK", haGet, "", false},
      {"300 Multiple Choices", haGet, "", false},
      {"304 Not Modified", haGet, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    RedirectPair p;
    p.from.Add(RedirectPair::Answer(c.status, p.ToUrl("/next")));
    p.to.SetDefault(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nthere"));
    p.http.SetAction(c.action);
    if (c.action == haPost) p.http.SetBody(u"a=1&b=2");
    String result = p.http.Execute();
    // An answer to HEAD, and a 304, end at their headers: what follows is no body of theirs.
    const bool bodiless = c.action == haHead || c.status.rfind("304", 0) == 0;
    if (c.expectStart.empty()) {
      EXPECT_EQ(Bytes(result), bodiless ? "" : "moved\r\n");
      EXPECT_EQ(p.to.ConnectionCount(), 0u);
      continue;
    }
    EXPECT_EQ(Bytes(result), bodiless ? "" : "there\r\n");
    ASSERT_TRUE(p.to.WaitDone(1));
    const std::string sent = p.to.Received(0);
    EXPECT_EQ(sent.rfind(c.expectStart, 0), 0u) << sent;
    EXPECT_EQ(Has(sent, "Content-Length: 7\r\n\r\na=1&b=2"), c.keepsBody) << sent;
    if (!c.keepsBody) {
      EXPECT_FALSE(Has(sent, "Content-Length")) << sent;
    }
    // The component's own properties are as the application left them.
    EXPECT_EQ(p.http.Action(), c.action);
  }
}

TEST(HttpClient, ProxyRequestNamesTheDestination) {
  ScriptedServer proxy, direct;
  for (int i = 0; i < 3; ++i) proxy.Add(Script().ReadUntil("\r\n\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nvia proxy"));
  direct.Add(Script().ReadUntil("Keep-Alive\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\ndirect"));
  TKtIHTTPClient http(nullptr);
  http.SetLoginPrompt(false);
  http.SetAction(haGet);
  http.SetHost(u"localhost");
  http.SetPort(8080);
  http.SetRequest(u"/path?q=1");
  http.Proxy()->SetUseProxy(true);
  http.Proxy()->SetServer(u"127.0.0.1");
  http.Proxy()->SetPort(proxy.Port());
  EXPECT_EQ(Bytes(http.Execute()), "via proxy\r\n");
  // The socket now names the proxy, yet a second request still asks for the destination.
  EXPECT_EQ(http.Address(), u"127.0.0.1");
  EXPECT_EQ(Bytes(http.Execute()), "via proxy\r\n");
  http.SetHost(u"www.example.test");
  http.SetPort(80);
  http.SetRequest(u"/");
  http.Execute();
  ASSERT_TRUE(proxy.WaitDone(3));
  // With the proxy in use the core's block holds only the empty line (no credentials set).
  EXPECT_EQ(proxy.Received(0), "GET http://localhost:8080/path?q=1 HTTP/1.0\r\nHost: localhost:8080\r\n\r\n\r\n");
  EXPECT_EQ(proxy.Received(1), proxy.Received(0));
  EXPECT_EQ(proxy.Received(2), "GET http://www.example.test/ HTTP/1.0\r\nHost: www.example.test\r\n\r\n\r\n");

  // A proxy server that is not in use leaves the request in its direct form.
  http.Proxy()->SetUseProxy(false);
  http.SetHost(u"localhost");
  http.SetPort(direct.Port());
  http.SetRequest(u"/d");
  EXPECT_EQ(Bytes(http.Execute()), "direct\r\n");
  ASSERT_TRUE(direct.WaitDone(1));
  EXPECT_EQ(direct.Received(0),
            "GET /d HTTP/1.0\r\nHost: localhost:" + std::to_string(direct.Port()) + "\r\n\r\n" + kHeaderBlock);
}

// The proxy variables for one test; the earlier environment comes back afterwards.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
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
  std::map<std::string, std::optional<std::string>> FSaved;
};

TEST(HttpClient, SystemProxyCredentialsAndExceptions) {
  ScriptedServer proxy, direct;
  proxy.SetDefault(Script().ReadUntil("p:ss\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\nvia proxy"));
  direct.SetDefault(Script().ReadUntil("\r\n\r\n").Send("HTTP/1.0 200 OK\r\n\r\ndirect"));
  const std::string proxyUrl = "http://us%40er:p%3Ass@127.0.0.1:" + std::to_string(proxy.Port());
  auto run = [&](const std::map<std::string, std::string>& env) {
    ProxyEnvironment scope(env);
    TKtIHTTPClient http(nullptr);
    http.SetLoginPrompt(false);
    http.SetAction(haGet);
    http.SetHost(u"localhost");
    http.SetPort(direct.Port());
    http.SetRequest(u"/d");
    http.Proxy()->FillProxyInfo();
    return Bytes(http.Execute());
  };
  // The user information of http_proxy becomes the proxy's lines, decoded.
  EXPECT_EQ(run({{"http_proxy", proxyUrl}}), "via proxy\r\n");
  ASSERT_TRUE(proxy.WaitDone(1));
  const std::string viaProxy = proxy.Received(0);
  EXPECT_EQ(viaProxy.rfind("GET http://localhost:" + std::to_string(direct.Port()) + "/d HTTP/1.0\r\n", 0), 0u)
      << viaProxy;
  const std::string tail = "\r\n\r\nUsername: us@er\r\nPassword: p:ss\r\n\r\n";
  EXPECT_EQ(viaProxy.substr(viaProxy.size() - std::min(viaProxy.size(), tail.size())), tail) << viaProxy;
  // A host on no_proxy (either spelling) is asked directly, in the origin form, without them.
  EXPECT_EQ(run({{"http_proxy", proxyUrl}, {"no_proxy", "example.test,localhost"}}), "direct\r\n");
  EXPECT_EQ(run({{"http_proxy", proxyUrl}, {"NO_PROXY", ".localhost,localhost"}}), "direct\r\n");
  // A proxy for https alone, or one named by HTTP_PROXY, leaves plain HTTP direct.
  EXPECT_EQ(run({{"https_proxy", proxyUrl}}), "direct\r\n");
  EXPECT_EQ(run({{"HTTP_PROXY", proxyUrl}}), "direct\r\n");
  ASSERT_TRUE(direct.WaitDone(4));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(direct.Received(i).rfind("GET /d HTTP/1.0\r\nHost: localhost", 0), 0u) << direct.Received(i);
    EXPECT_EQ(direct.Received(i).find("us@er"), std::string::npos) << direct.Received(i);
  }
  EXPECT_EQ(proxy.ConnectionCount(), 1u);
}

// Two real nginx servers: A serves files and redirects, B is where A's redirects lead.
class NginxHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NginxServer::Options b;
    b.files = {{"target.txt", "you found the target\n"}};
    b.locations = "location = /back { return 302 http://127.0.0.1:{port}/target.txt; }\n";
    FB = new NginxServer(b);

    const std::string bUrl = "http://127.0.0.1:" + std::to_string(FB->Port());
    NginxServer::Options a;
    a.files = {{"hello.txt", "hello\nworld\n"}, {"private/secret.txt", "the secret\n"}};
    a.users = {{"alice", "wonder land"}};
    a.locations = "location = /moved { return 302 " + bUrl + "/target.txt; }\n"
                  "location = /hop { return 301 /hop2; }\n"
                  "location = /hop2 { return 302 " + bUrl + "/target.txt; }\n"
                  "location = /loop { return 302 /loop; }\n"
                  "location = /secure { return 302 https://127.0.0.1/x; }\n"
                  "location ~ ^/r([0-9a-z]*)$ { return 302 /r$1a; }\n"
                  "location /private/ { auth_basic \"Test realm\"; auth_basic_user_file {htpasswd}; }\n" +
                  NginxServer::EchoBodyLocation("/echo");
    FA = new NginxServer(a);

    NginxServer::Options proxy;
    proxy.locations = NginxServer::ForwardProxyLocation();
    FProxy = new NginxServer(proxy);
  }
  static void TearDownTestSuite() {
    delete FProxy;
    delete FA;
    delete FB;
  }

  std::unique_ptr<TKtIHTTPClient> Client(const String& request, TKtIHTTPAction action = haGet) {
    auto http = std::make_unique<TKtIHTTPClient>(nullptr);
    http->SetHost(u"127.0.0.1");
    http->SetPort(FA->Port());
    http->SetRequest(request);
    http->SetAction(action);
    http->SetReadTimeout(10000);
    return http;
  }

  static NginxServer* FA;
  static NginxServer* FB;
  static NginxServer* FProxy;
};
NginxServer* NginxHttp::FA = nullptr;
NginxServer* NginxHttp::FB = nullptr;
NginxServer* NginxHttp::FProxy = nullptr;

TEST_F(NginxHttp, HeadGetAndErrorStatuses) {
  auto http = Client(u"/hello.txt", haHead);
  EXPECT_EQ(http->Execute(), u"");
  EXPECT_EQ(http->ResponseHeaders()->Get(0), u"HTTP/1.1 200 OK");
  EXPECT_EQ(http->GetResponse(u"content-length"), u"Content-Length: 12");

  http->SetAction(haGet);
  EXPECT_EQ(Bytes(http->Execute()), "hello\r\nworld\r\n");
  http->SetRemoveHeaders(false);
  std::string raw = Bytes(http->Execute());
  EXPECT_EQ(raw.substr(raw.size() - 14), "\r\nhello\nworld\n") << "the raw answer keeps the file's bytes";

  http->SetRequest(u"/missing.txt");
  EXPECT_EQ(http->Execute(), u"File not found");
  EXPECT_EQ(http->LastError(), u"File not found");

  http->SetRequest(u"/private/secret.txt");
  EXPECT_EQ(http->Execute(), u"HTTP Server authorization required");
  http->Headers()->Add(u"Authorization: Basic " + Encode64(u"alice:wonder land"));
  http->SetRemoveHeaders(true);
  EXPECT_EQ(Bytes(http->Execute()), "the secret\r\n");
  // The log's last field is the Host line, which names the port the server listens on.
  EXPECT_TRUE(FA->WaitForAccessLog("\"GET /private/secret.txt HTTP/1.0\" 200 \"127.0.0.1:" + std::to_string(FA->Port()) +
                                   "\""))
      << FA->AccessLog();
}

TEST_F(NginxHttp, PostCarriesTheBody) {
  auto http = Client(u"/echo", haPost);
  http->SetBody(u"name=ktinet&lang=c%2B%2B");
  EXPECT_EQ(Bytes(http->Execute()), "name=ktinet&lang=c%2B%2B\r\n") << FA->ErrorLogTail();
}

TEST_F(NginxHttp, RedirectsAreFollowedWhenTheHandlerAllowsIt) {
  auto http = Client(u"/moved");
  EXPECT_NE(Bytes(http->Execute()).find("302 Found"), std::string::npos) << "not followed by default";
  EXPECT_EQ(http->GetResponse(u"Location"), u"Location: http://127.0.0.1:" + IntToStr(FB->Port()) + u"/target.txt");

  std::vector<String> urls;
  http->SetOnRedirect([&](TObject*, String& url, bool& abort) {
    urls.push_back(url);
    abort = false;
  });
  http->SetRequest(u"/hop");  // A: /hop -> /hop2 (same server) -> B: /target.txt
  EXPECT_EQ(Bytes(http->Execute()), "you found the target\r\n");
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], u"Location: http://127.0.0.1:" + IntToStr(FA->Port()) + u"/hop2");
  EXPECT_EQ(http->Address(), u"127.0.0.1");
  EXPECT_EQ(http->Port(), FB->Port());
  EXPECT_EQ(http->Request(), u"/target.txt");
  EXPECT_EQ(http->ResponseHeaders()->Get(0), u"HTTP/1.1 200 OK");

  // A handler may put a URL of its own in place of the line.
  http->SetOnRedirect([&](TObject*, String& url, bool& abort) {
    url = u"http://127.0.0.1:" + IntToStr(FA->Port()) + u"/hello.txt";
    abort = false;
  });
  http->SetRequest(u"/back");  // B's own redirect, replaced by the handler
  EXPECT_EQ(Bytes(http->Execute()), "hello\r\nworld\r\n");
  EXPECT_EQ(http->Port(), FA->Port());
}

TEST_F(NginxHttp, RedirectsThatCannotBeFollowedEndInAnErrorText) {
  auto http = Client(u"/loop");
  http->SetOnRedirect([](TObject*, String&, bool& abort) { abort = false; });
  String result = http->Execute();
  EXPECT_EQ(result.rfind(u"Redirect loop", 0), 0u) << UTF8Encode(result);
  EXPECT_EQ(http->LastError(), result);

  http = Client(u"/secure");
  http->SetOnRedirect([](TObject*, String&, bool& abort) { abort = false; });
  result = http->Execute();
  EXPECT_NE(result.find(u"https://127.0.0.1/x"), String::npos) << UTF8Encode(result);
  EXPECT_FALSE(http->LastError().empty());

  // /r1 -> /r1a -> /r1aa ... every step a new place: the sixth redirect is refused.
  http = Client(u"/r1");
  int count = 0;
  http->SetOnRedirect([&](TObject*, String&, bool& abort) {
    ++count;
    abort = false;
  });
  result = http->Execute();
  EXPECT_EQ(result.rfind(u"Too many redirects", 0), 0u) << UTF8Encode(result);
  EXPECT_EQ(count, 6);
}

TEST_F(NginxHttp, ForwardProxyGetsTheAbsoluteTarget) {
  auto http = Client(u"/hello.txt");
  http->SetLoginPrompt(false);
  http->Proxy()->SetUseProxy(true);
  http->Proxy()->SetServer(u"127.0.0.1");
  http->Proxy()->SetPort(FProxy->Port());
  EXPECT_EQ(Bytes(http->Execute()), "hello\r\nworld\r\n") << FProxy->ErrorLogTail();
  const std::string line = "\"GET http://127.0.0.1:" + std::to_string(FA->Port()) + "/hello.txt HTTP/1.0\" 200";
  EXPECT_TRUE(FProxy->WaitForAccessLog(line)) << FProxy->AccessLog();
}

}  // namespace
}  // namespace ktinet
