// Text and file utilities shared by the components and offered to applications:
// UTF-8 decoding, Base64, HTML entities, MIME content types, a column splitter,
// string reversal and the self-deleting program file. All are stateless and
// run on the caller's thread.
#pragma once

#include <string>
#include <string_view>

#include "rtl/System.h"

namespace ktinet {

// Decodes UTF-8 given one byte per character (the low 8 bits of each). Empty when S is
// empty, truncated or has a bad continuation byte. The decoder is lenient in the suite's way:
// overlong forms are accepted, a three-byte value keeps its low 16 bits (so F8..FF and stray
// A0..BF leads decode as three-byte leads), a stray 80..9F lead as a two-byte lead. A four-byte
// sequence (F0..F7 and three continuation bytes) gives a surrogate pair; a four-byte value
// below U+10000 gives that one character, one above U+10FFFF gives U+FFFD. Zero bytes are
// characters like any other.
String Utf8Decode(const String& S);
// The same decoding over raw bytes (the fast path for large inputs).
std::u16string Utf8Decode(std::string_view bytes);
// The same into `out`, reusing its storage; false (and `out` empty) when malformed.
bool Utf8Decode(std::string_view bytes, std::u16string& out);

// Standard Base64 of the low 8 bits of each character, '=' padded, no line breaks.
String Encode64(const String& S);
// The same over raw bytes.
std::string Encode64(std::string_view bytes);
// The same into `out`, reusing its storage.
void Encode64(std::string_view bytes, std::string& out);

// Makes the running program's file go away once the program has exited: writes a shell
// script beside the executable (its extension changed to ".sh") and starts it detached at
// the lowest priority. The script deletes the program's file, retrying for up to ten
// minutes, and then itself. A script that cannot be written raises EFCreateError; a
// failure to start it is silent.
void DeleteExe();

// The MIME type registered for the file's extension (case-insensitive), or
// "application/octet-stream" when there is none. The registry is read at each call from
// /etc/mime.types (or the file named by the environment variable KTINET_MIME_TYPES) and
// then ~/.mime.types, whose entries win; lines are "type ext1 ext2 ...", '#' starts a comment,
// and a later entry for an extension overrides an earlier one.
String ContentTypeByFile(const String& FileName);

// S as the text of an XML element: '&', '<' and '>' become "&amp;", "&lt;" and "&gt;"; everything
// else stays as it is, so a value without them is unchanged. Every value a component places in an
// XML request goes through this, so that no value can end its element or start another one.
String XmlEscapeText(const String& S);

// The characters of S from last to first; a surrogate pair stays one character.
String Reverse(const String& S);

// Field number Index (from 0) of S split at Delimiter; empty fields count, an Index beyond
// the last field gives empty. A text of exactly one tab character gives empty.
String GetColumn(const String& S, int Index, Char Delimiter);

// Replaces the named entities &brvbar; &deg; &plusmn; &para; &amp; &lt; &gt; &copy; &quot;
// &apos; &trade; &nbsp; (case-sensitive, the ';' optional at the end of the text). The '&' that
// "&amp;" leaves is examined again ("&amp;lt;" gives "<"); the first entity not in that list
// stops the replacing, and everything from it on stays as it is.
void ReplaceHTMLChars(String& S);

namespace detail {
// DeleteExe for a given program file (DeleteExe passes the running executable).
// Returns the path of the script it started.
String DeleteExeFor(const String& exePath);
// The text of the self-deleting script for a program file and the script's own path.
std::string DeleteExeScript(const std::string& exePath, const std::string& scriptPath);
// ContentTypeByFile over explicit registry files (an empty path is skipped).
String ContentTypeByFileIn(const String& FileName, const std::string& systemFile,
                           const std::string& userFile);
}  // namespace detail

// Takes the system proxy (see ReadSystemProxy) into the three values: Server gets the proxy text
// and UseProxy whether a proxy is enabled. When a proxy is enabled the text is reduced to the one
// host and port that plain socket traffic goes through: the "http=" entry of a per-protocol list,
// split at its first ':' into Server and Port (0 when the port is not a number). A bracketed
// IPv6 host ("[::1]:3128") keeps its colons. Values that cannot be read keep what was passed in,
// and a name without a port keeps the caller's port.
void ReadProxyInfo(String& Server, bool& UseProxy, int& Port);
// The same, and also the proxy's user name and password from http_proxy's user information
// ("http://user:pass@host:port", percent-decoded) and the no_proxy list; each is replaced only
// when the environment has one.
void ReadProxyInfo(String& Server, bool& UseProxy, int& Port, String& User, String& Password, String& NoProxy);

// The reduction step alone, for a proxy text obtained elsewhere.
void ReduceProxyInfo(String& Server, bool& UseProxy, int& Port);

}  // namespace ktinet
