// Settings of the system and the current user that components may take over.
#pragma once

#include "rtl/System.h"

namespace ktinet {

// The current user's proxy as the environment gives it (http_proxy, https_proxy, ftp_proxy; see
// SystemProxyValue). Server is in the per-protocol form "http=H:P;https=H:P;ftp=H:P" (only the
// protocols that are set, in that order), or plain "H:P" when http_proxy is set and every
// variable that is set names the same proxy: a plain text means every protocol, so a proxy set
// only for https or ftp never takes plain HTTP along. Schemes ("http://"), user information and
// paths are dropped from Server; the user information of http_proxy, percent-decoded, is in User
// and Password. Enabled is true when any variable is set. NoProxy is the list of hosts that
// are reached directly (SystemNoProxy).
struct TSystemProxy {
  bool Available = false;  // false when the settings could not be read at all
  bool HasServer = false;  // a server text was found
  String Server;
  bool Enabled = false;
  String User;
  String Password;
  String NoProxy;
};

TSystemProxy ReadSystemProxy();

// The one reader of the proxy variables, for the socket components and the Internet API alike:
// the value of "<scheme>_proxy", or of its upper-case form when the lower-case one is unset or
// empty. HTTP_PROXY is never read: in CGI programs a request's "Proxy:" header arrives as
// HTTP_PROXY, so any client of a web server could choose the proxy.
String SystemProxyValue(const char* scheme);
// The hosts reached without a proxy: no_proxy, or NO_PROXY when that is unset or empty.
String SystemNoProxy();

// True when Host is on a no_proxy list: entries separated by commas (blanks around them
// ignored); "*" stands for every host; an entry matches the host itself and, for a name, every
// name under it ("example.com" and ".example.com" both match "www.example.com"); case is ignored
// and a port on the entry or brackets around an IPv6 address are not part of the match.
bool NoProxyMatches(const String& List, const String& Host);

// Reduces one proxy variable value ("http://user:pw@host:3128/") to "host:3128".
String ProxyHostPortFromUrl(const String& value);

// The user information of a proxy variable's value ("http://user:p%40ss@host" gives "user" and
// "p@ss"), percent-decoded as UTF-8; both empty when there is none.
void ProxyCredentialsFromUrl(const String& value, String& User, String& Password);

}  // namespace ktinet
