#include "client/http_client.hpp"

#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "client/output_warning.hpp"
#include "client/utility/setting_text.hpp"

namespace libsorn::client {

namespace {

// TLS error strings are loaded once when the module is loaded.
[[maybe_unused]] const bool kTlsInitialised =
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS |
                         OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr) == 1;

constexpr int kMaxAttempts = 4;
constexpr int kMaxRedirects = 20;
// The longest host name DNS allows; a longer one could never be reached.
constexpr std::size_t kMaxHostLength = 253;

// The sockets of the attempt in progress, so that another thread can close
// them. Each is held as a duplicate descriptor of our own: shutting the
// duplicate down ends the connection, and since the number stays ours until
// we close it, a socket the library has already closed can never be confused
// with an unrelated descriptor that reused its number.
struct CancelState {
  std::atomic<bool> stopped{false};
  // The attempt in progress has outlasted its deadline (reset by each one).
  std::atomic<bool> expired{false};
  // Of the attempt in progress, touched by its own thread only: why its
  // reply's head was refused (a line too long, the head too large: the
  // failure code, 0 for none); the status with which a proxy refused it a
  // tunnel, 0 for none.
  int head_fault = 0;
  int tunnel_refused = 0;
  std::mutex mutex;
  std::vector<int> sockets;

  void Register(int socket) {
    std::lock_guard lock(mutex);
    const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (duplicate >= 0) sockets.push_back(duplicate);
    if (stopped.load() || expired.load()) ::shutdown(socket, SHUT_RDWR);
  }

  // Ends the attempt in progress, leaving later ones alone.
  void Expire() {
    expired.store(true);
    std::lock_guard lock(mutex);
    for (int socket : sockets) ::shutdown(socket, SHUT_RDWR);
  }

  void ReleaseAll() {
    std::lock_guard lock(mutex);
    for (int socket : sockets) ::close(socket);
    sockets.clear();
  }

  void Stop() {
    stopped.store(true);
    std::lock_guard lock(mutex);
    for (int socket : sockets) ::shutdown(socket, SHUT_RDWR);
  }

  ~CancelState() {
    for (int socket : sockets) ::close(socket);
  }
};

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !CaseInsensitiveLess()(a, b) &&
         !CaseInsensitiveLess()(b, a);
}

// Where a redirect points.
struct Location {
  std::string scheme, host, port, path;
};

std::string DefaultPort(const std::string& scheme) {
  return scheme == "https" ? "443" : "80";
}

// Decimal digits naming a port from 1 to 65535 (leading zeros allowed).
bool ValidPort(const std::string& port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto first = port.find_first_not_of('0');
  return first != std::string::npos && port.size() - first <= 5 && std::stoi(port) <= 65535;
}

// The port of an endpoint or proxy as a number. One beyond 65535 is refused
// as one beyond the conversion's range is (std::out_of_range), instead of
// being wrapped onto another port by the socket address.
int PortNumber(const std::string& port) {
  const int number = std::stoi(port);
  if (number < 0 || number > 65535) throw std::out_of_range("stoi");
  return number;
}

// Resolves a Location header against the current origin and path.
std::optional<Location> ResolveLocation(const Location& current,
                                        std::string location) {
  if (auto hash = location.find('#'); hash != std::string::npos) {
    location.erase(hash);
  }
  if (location.empty()) return std::nullopt;
  Location next = current;
  std::string rest;
  if (location.rfind("http://", 0) == 0 || location.rfind("https://", 0) == 0) {
    const auto colon = location.find("://");
    next.scheme = location.substr(0, colon);
    rest = location.substr(colon + 3);
  } else if (location.rfind("//", 0) == 0) {
    rest = location.substr(2);
  } else {
    if (location[0] == '/') {
      next.path = location;
    } else {
      std::string base = current.path.substr(0, current.path.find('?'));
      next.path = base.substr(0, base.rfind('/') + 1) + location;
      if (next.path.empty() || next.path[0] != '/') next.path = "/" + next.path;
    }
    return next;
  }
  // authority [":" port] then the path
  const auto path_start = rest.find_first_of("/?");
  std::string authority = rest.substr(0, path_start);
  next.path = path_start == std::string::npos ? "/" : rest.substr(path_start);
  if (next.path[0] == '?') next.path = "/" + next.path;
  if (authority.find('@') != std::string::npos) return std::nullopt;
  std::string host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
    }
  } else if (auto colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty() || host.size() > kMaxHostLength) return std::nullopt;
  if (port.empty()) port = DefaultPort(next.scheme);
  if (!ValidPort(port)) return std::nullopt;
  next.host = host;
  next.port = port;
  return next;
}

// The library's own limit of one read: beyond the attempt's deadline (see
// AttemptDeadline), which ends a silent reply first and so tells it apart
// from a connection that failed.
std::chrono::milliseconds LibraryReadTimeout(std::chrono::milliseconds timeout) {
  return timeout + std::chrono::seconds(1);
}

bool SameOrigin(const Location& a, const Location& b) {
  return a.scheme == b.scheme && SameText(a.host, b.host) && a.port == b.port;
}

// The endpoint's origin as text, the port without leading zeros.
std::string SchemeHostPort(const Location& where) {
  const bool ipv6 = where.host.find(':') != std::string::npos;
  return where.scheme + "://" + (ipv6 ? "[" + where.host + "]" : where.host) +
         ":" + std::to_string(std::stoi(where.port));
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// A failure before anything of the request could have reached the server.
bool CertainlyNotSent(httplib::Error error) {
  switch (error) {
    case httplib::Error::Connection:
    case httplib::Error::BindIPAddress:
    case httplib::Error::ConnectionTimeout:
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a,
                                     std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

namespace {

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the "%XX" escape (two hexadecimal digits, either case) at
// `i`, or -1 when none begins there.
int EscapeAt(std::string_view text, std::size_t i) {
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// `text` with every escape replaced by its byte, in one pass (so "%2541"
// gives "%41"); a "%" that begins no escape stays as it is.
std::string DecodePercent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int byte = EscapeAt(text, i);
    decoded += byte < 0 ? text[i] : static_cast<char>(byte);
    if (byte >= 0) i += 2;
  }
  return decoded;
}

// Host, port and path: "host[:digits][/path][/]", the host free of ":/?#",
// the path free of ":?#" and not ending in "/" (one "/" after it is
// dropped). False when `text` is not of that form.
bool ReadHostPortPath(std::string_view text, UrlParts& parts) {
  const std::size_t host_end = std::min(text.find_first_of(":/?#"), text.size());
  if (host_end == 0 || host_end > kMaxHostLength) return false;
  parts.host = std::string(text.substr(0, host_end));
  text.remove_prefix(host_end);
  if (!text.empty() && text[0] == ':') {
    std::size_t digits = 1;
    while (digits < text.size() && IsDigit(text[digits])) ++digits;
    if (digits == 1) return false;
    parts.port = std::string(text.substr(1, digits - 1));
    text.remove_prefix(digits);
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return true;
  if (text[0] != '/' || text.size() < 2 || text.back() == '/' ||
      text.find_first_of(":?#") != std::string_view::npos) {
    return false;
  }
  parts.path = std::string(text);
  return true;
}

// "user:password@" at the start of `text`, each part non-empty and free of
// ":" and "@"; what follows it, or nullopt.
std::optional<std::string_view> ReadCredentials(std::string_view text, UrlParts& parts) {
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const std::size_t at = text.find('@', colon + 1);
  if (at == std::string_view::npos || at == colon + 1) return std::nullopt;
  const std::string_view user = text.substr(0, colon);
  const std::string_view password = text.substr(colon + 1, at - colon - 1);
  if (user.find('@') != std::string_view::npos || password.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  parts.user = std::string(user);
  parts.password = std::string(password);
  return text.substr(at + 1);
}

// A scheme as any reader of a url takes it: a letter, then letters, digits,
// "+", "-" or ".", then "://". Its length with the "://", 0 for none.
std::size_t SchemePrefixLength(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                               text[end] == '+' || text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  const bool scheme = end > 0 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                      text.substr(end, 3) == "://";
  return scheme ? end + 3 : 0;
}

}  // namespace

void CheckUrlAuthority(const std::string& url) {
  std::string_view authority(url);
  authority.remove_prefix(SchemePrefixLength(authority));
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Some readers end the host at a backslash, taking what follows for the
  // path, and others keep it in the host or password: the same url would
  // name two hosts. The user and password are what comes before the last
  // "@", and go out decoded.
  const std::size_t at = authority.rfind('@');
  if (authority.find('\\') != std::string_view::npos ||
      (at != std::string_view::npos && HasLineBreakOrNul(DecodePercent(authority.substr(0, at))))) {
    throw std::invalid_argument("Invalid URL: " + url);
  }
}

std::string EscapeStrayPercents(std::string_view url) {
  std::string escaped;
  escaped.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    escaped += url[i];
    if (url[i] == '%' && EscapeAt(url, i) < 0) escaped += "25";
  }
  return escaped;
}

// Read by a scanner in one pass per reading, never by a regular expression,
// which would recurse once per character and exhaust the stack on a long URL.
// Of the readings with and without a scheme, and with and without
// credentials, the first that takes the whole text wins, in that order; a
// winning reading whose user or password holds "/", "?" or "#" refuses the
// url. User and password are decoded only then, so that an escaped "/" or
// "@" in them cannot move the host.
UrlParts ParseUrl(const std::string& url) {
  const auto invalid = [&url] { return std::invalid_argument("Invalid URL: " + url); };
  if (HasLineBreakOrNul(url)) throw invalid();
  CheckUrlAuthority(url);
  const std::string_view text(url);
  std::size_t letters = 0;
  while (letters < text.size() && IsLowerLetter(text[letters])) ++letters;
  const bool has_scheme = letters > 0 && text.substr(letters, 3) == "://";
  for (int with_scheme = has_scheme ? 1 : 0; with_scheme >= 0; --with_scheme) {
    const std::string_view rest = with_scheme ? text.substr(letters + 3) : text;
    for (int with_credentials = 1; with_credentials >= 0; --with_credentials) {
      UrlParts parts;
      std::optional<std::string_view> tail = rest;
      if (with_credentials) tail = ReadCredentials(rest, parts);
      if (!tail || !ReadHostPortPath(*tail, parts)) continue;
      // Every other reader of a url ends its host at the first "/", "?" or
      // "#", and so would take credentials holding one for the host, the
      // path, query or fragment: read here as credentials, they would send
      // the request, and the client's keys with it, to another host than
      // the one the url shows. Such a url is refused, not read either way.
      if (parts.user.find_first_of("/?#") != std::string::npos ||
          parts.password.find_first_of("/?#") != std::string::npos) {
        throw invalid();
      }
      parts.user = DecodePercent(parts.user);
      parts.password = DecodePercent(parts.password);
      // They go into a header: an escaped line break would end it early.
      if (HasLineBreakOrNul(parts.user) || HasLineBreakOrNul(parts.password)) throw invalid();
      parts.scheme = with_scheme ? std::string(text.substr(0, letters)) : "http";
      if (parts.scheme != "http" && parts.scheme != "https") throw invalid();
      if (parts.port.empty()) parts.port = DefaultPort(parts.scheme);
      return parts;
    }
  }
  throw invalid();
}

const char* HttpErrorText(int code) {
  switch (code) {
    case 2: return "Connection failed";
    case 3: return "Socket bind error";
    case 4: return "Response error";
    case 5: return "Request error";
    case 6: return "Redirect count exceeded";
    case 7: return "Request canceled";
    case 8: return "SSL connection failed";
    case 9: return "SSL certificate error";
    case 10: return "SSL certificate verification failed";
    case 11: return "Unsupported multipart/form-data";
    case 12: return "Compression error";
    case 13: return "Connection timeout";
    case kReplyTooLargeError: return "Response too large";
    case kBadRedirectError: return "Invalid redirect location";
    case kReadTimeoutError: return "Read timeout";
    case kReplyLineTooLongError: return "Response line too long";
    case kReplyHeadTooLargeError: return "Response head too large";
    default: return "Unknown error";
  }
}

const char* HttpReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocol";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choice";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "unused";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

void WriteFile(const std::string& path, const std::string& text,
               std::ios::openmode mode) {
  CheckedPathText(path, "the dump path");
  try {
    std::ofstream file;
    file.exceptions(std::ios::failbit | std::ios::badbit);
    file.open(path, mode | std::ios::out);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();  // a failure to flush the last bytes counts too
  } catch (const std::ios_base::failure&) {
    throw std::runtime_error("Failed to write file: " + path);
  }
}

bool WriteFileOrWarn(const std::string& path, const std::string& text) {
  try {
    WriteFile(path, text);
    return true;
  } catch (const std::exception& error) {
    output_warning(error.what());
    return false;
  }
}

namespace {

// The longest line of a reply's head, line feed included. The library keeps
// each line whole before it looks at it, and matches a status line with a
// regular expression that recurses once per character, so that a long one
// exhausts the stack; a header line it refuses itself, but only once it has
// all of it. A status line (one that begins "HTTP/") may be 2 kB, whose match
// needs well under a megabyte of stack; any other line 8 kB, the library's own
// limit of a header line.
constexpr std::size_t kMaxStatusLineLength = 2048;
constexpr std::size_t kMaxHeadLineLength = 8192;
// The largest head, all its lines together: the library keeps every header
// line it is sent, and the body's size cap does not count them.
constexpr std::size_t kMaxHeadLength = std::size_t{1} << 20;

// Stands between the library and a connection, and fails the read that would
// take a line of the reply's head beyond its limit, or the head beyond its
// own, before the library has the line. The library reads the lines of a
// head (status, headers, chunk sizes) one byte at a time and a body in
// blocks, so that a run of single-byte reads is a line, ended by a line feed
// whatever comes before it. A head runs from a status line to the first line
// of only CR LF, where the library ends it too, or to a block read (an
// interim 100 Continue is followed by a head of its own). A line ending in a
// bare line feed, even an empty one, does not end it: the library skips such
// a line and reads on, keeping the header lines that follow.
class HeadGuard final : public httplib::Stream {
 public:
  HeadGuard(httplib::Stream& stream, int& fault) : stream_(stream), fault_(fault) {}

  bool is_readable() const override { return stream_.is_readable(); }
  bool is_writable() const override { return stream_.is_writable(); }
  ssize_t read(char* ptr, std::size_t size) override {
    if (refused_) return -1;
    const ssize_t n = stream_.read(ptr, size);
    if (size != 1) {
      line_ = 0;
      in_head_ = false;
      return n;
    }
    if (n != 1) return n;
    if (in_head_ && ++head_ > kMaxHeadLength) return Refuse(kReplyHeadTooLargeError);
    if (*ptr == '\n') {
      if (line_ == 1 && carriage_return_) in_head_ = false;  // the empty line
      line_ = 0;
      return n;
    }
    carriage_return_ = *ptr == '\r';
    static constexpr char kStatusStart[] = "HTTP/";
    if (line_ < sizeof kStatusStart - 1) {
      status_ = (line_ == 0 || status_) && *ptr == kStatusStart[line_];
      if (status_ && line_ == sizeof kStatusStart - 2 && !in_head_) {
        in_head_ = true;
        head_ += line_ + 1;
      }
    }
    ++line_;  // one more, the line feed, is still to come
    if (line_ >= (status_ ? kMaxStatusLineLength : kMaxHeadLineLength)) {
      return Refuse(kReplyLineTooLongError);
    }
    return n;
  }
  ssize_t write(const char* ptr, std::size_t size) override { return stream_.write(ptr, size); }
  using httplib::Stream::write;
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    stream_.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    stream_.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return stream_.socket(); }

 private:
  ssize_t Refuse(int fault) {
    refused_ = true;
    fault_ = fault;
    return -1;
  }

  httplib::Stream& stream_;
  int& fault_;
  std::size_t line_ = 0;  // bytes of the current line read so far
  bool status_ = false;   // the current line begins as a status line does
  bool carriage_return_ = false;  // the last byte of the line so far is CR
  bool in_head_ = true;   // the reply's first bytes are its head
  std::size_t head_ = 0;  // bytes of the reply's heads read so far
  bool refused_ = false;
};

// Waits until `socket` is ready for `events`, at most the given time.
bool WaitFor(int socket, short events, time_t seconds, time_t microseconds) {
  const long long milliseconds =
      static_cast<long long>(seconds) * 1000 + static_cast<long long>(microseconds) / 1000;
  pollfd entry{socket, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(milliseconds, INT_MAX)));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Whether the peer may still take what is written: nothing waiting to be
// read, or something that is not the end of the connection.
bool PeerStillThere(int socket) {
  if (!WaitFor(socket, POLLIN, 0, 0)) return true;
  char byte;
  return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// A TLS connection as the library's own stream of one reads and writes it:
// every read and write waits for the socket at most the library's timeouts,
// and a record that is not yet whole is waited for.
class TlsStream final : public httplib::Stream {
 public:
  struct Timeouts {
    time_t read_seconds, read_microseconds, write_seconds, write_microseconds;
  };
  TlsStream(int socket, SSL* ssl, Timeouts timeouts)
      : socket_(socket), ssl_(ssl), timeouts_(timeouts) {
    // A read that has only taken protocol records returns, and is repeated
    // here after waiting for the socket, so that no wait goes unbounded.
    SSL_clear_mode(ssl_, SSL_MODE_AUTO_RETRY);
  }

  bool is_readable() const override {
    return WaitFor(socket_, POLLIN, timeouts_.read_seconds, timeouts_.read_microseconds);
  }
  bool is_writable() const override {
    return WaitFor(socket_, POLLOUT, timeouts_.write_seconds, timeouts_.write_microseconds) &&
           PeerStillThere(socket_);
  }
  ssize_t read(char* ptr, std::size_t size) override {
    const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
      if (SSL_pending(ssl_) <= 0 && !is_readable()) return -1;
      const int n = SSL_read(ssl_, ptr, length);
      if (n > 0 || SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) return n;
    }
  }
  ssize_t write(const char* ptr, std::size_t size) override {
    const int length = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
      if (!is_writable()) return -1;
      const int n = SSL_write(ssl_, ptr, length);
      if (n > 0 || SSL_get_error(ssl_, n) != SSL_ERROR_WANT_WRITE) return n;
    }
  }
  using httplib::Stream::write;
  // Not asked for by a client.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = -1;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = -1;
  }
  socket_t socket() const override { return socket_; }

 private:
  const int socket_;
  SSL* const ssl_;
  const Timeouts timeouts_;
};

// Asks an HTTP proxy, over `stream`, for a tunnel to `target` ("host:port")
// and reads the head of its answer. Its status (a 2xx opens the tunnel), or
// 0 with `error` set when there was none.
int OpenTunnel(httplib::Stream& stream, const std::string& target, const UrlParts& proxy,
               httplib::Error& error) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                        "\r\nUser-Agent: " + kUserAgent + "\r\n";
  if (!proxy.user.empty() && !proxy.password.empty()) {
    const auto [name, value] =
        httplib::make_basic_authentication_header(proxy.user, proxy.password, true);
    request += name + ": " + value + "\r\n";
  }
  request += "\r\n";
  for (std::size_t written = 0; written < request.size();) {
    const ssize_t n = stream.write(request.data() + written, request.size() - written);
    if (n <= 0) {
      error = httplib::Error::Write;
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  // The status line, then the header lines up to an empty one; only the
  // first bytes of each are kept, to know the status and the head's end.
  error = httplib::Error::Read;
  std::string status, line;
  for (bool first = true;;) {
    char byte;
    if (stream.read(&byte, 1) != 1) return 0;
    if (byte != '\n') {
      if (line.size() < 12) line += byte;
      continue;
    }
    if (first) {
      status.swap(line);
      first = false;
    } else if (line.empty() || line == "\r") {
      break;
    }
    line.clear();
  }
  // "HTTP/1.x nnn"
  if (status.size() < 12 || status.compare(0, 7, "HTTP/1.") != 0 || status[8] != ' ' ||
      !IsDigit(status[9]) || !IsDigit(status[10]) || !IsDigit(status[11])) {
    return 0;
  }
  error = httplib::Error::Success;
  return std::stoi(status.substr(9, 3));
}

// A client of the HTTP library, plain (Base ClientImpl) or TLS (SSLClient),
// whose replies pass a HeadGuard. Through a proxy, a TLS client opens its
// tunnel itself: the library would match the proxy's status line with its
// regular expression, and would send the proxy's credentials on through the
// tunnel to the service as well.
template <class Base>
class GuardedClient final : public Base {
 public:
  static constexpr bool kTls = std::is_same_v<Base, httplib::SSLClient>;

  GuardedClient(const std::string& host, int port, std::shared_ptr<CancelState> state)
      : Base(host, port), state_(std::move(state)) {}

  void TunnelThrough(const UrlParts& proxy) { proxy_ = proxy; }

 private:
  using Socket = typename Base::Socket;

  bool create_and_connect_socket(Socket& socket, httplib::Error& error) override {
    if (!this->is_valid()) return false;  // the TLS set-up failed
    if (!proxy_) return httplib::ClientImpl::create_and_connect_socket(socket, error);
    const socket_t tunnel = httplib::detail::create_client_socket(
        proxy_->host, std::string(), PortNumber(proxy_->port), this->address_family_,
        this->tcp_nodelay_, this->socket_options_, this->connection_timeout_sec_,
        this->connection_timeout_usec_, this->read_timeout_sec_, this->read_timeout_usec_,
        this->write_timeout_sec_, this->write_timeout_usec_, this->interface_, error);
    if (tunnel == INVALID_SOCKET) return false;
    int status = 0;
    httplib::detail::process_client_socket(
        tunnel, this->read_timeout_sec_, this->read_timeout_usec_, this->write_timeout_sec_,
        this->write_timeout_usec_, [&](httplib::Stream& plain) {
          HeadGuard guarded(plain, state_->head_fault);
          status = OpenTunnel(guarded, this->host_and_port_, *proxy_, error);
          return status != 0;
        });
    if (status >= 200 && status <= 299) {
      socket.sock = tunnel;
      return true;
    }
    httplib::detail::close_socket(tunnel);
    if (status != 0) {
      // The proxy's refusal is the answer, as the library gives it.
      state_->tunnel_refused = status;
      error = httplib::Error::Connection;
    }
    return false;
  }

  bool process_socket(const Socket& socket,
                      std::function<bool(httplib::Stream&)> callback) override {
    if constexpr (kTls) {
      TlsStream tls(socket.sock, socket.ssl,
                    {this->read_timeout_sec_, this->read_timeout_usec_, this->write_timeout_sec_,
                     this->write_timeout_usec_});
      HeadGuard guarded(tls, state_->head_fault);
      return callback(guarded);
    } else {
      return httplib::detail::process_client_socket(
          socket.sock, this->read_timeout_sec_, this->read_timeout_usec_,
          this->write_timeout_sec_, this->write_timeout_usec_, [&](httplib::Stream& plain) {
            HeadGuard guarded(plain, state_->head_fault);
            return callback(guarded);
          });
    }
  }

  const std::shared_ptr<CancelState> state_;
  std::optional<UrlParts> proxy_;  // TLS only: the proxy to tunnel through
};

}  // namespace

struct HttpClient::Impl {
  Location endpoint;
  std::optional<UrlParts> proxy;
  std::shared_ptr<CancelState> cancel = std::make_shared<CancelState>();
  std::uint64_t max_reply_size = kDefaultMaxReplySize;
  std::chrono::milliseconds read_timeout = kDefaultReadTimeout;
  // The endpoint's own client: the only one that carries its credentials.
  std::unique_ptr<httplib::ClientImpl> client;

  std::unique_ptr<httplib::ClientImpl> MakeClient(const Location& where) const {
    const int port = std::stoi(where.port);
    std::unique_ptr<httplib::ClientImpl> client;
    if (where.scheme == "https") {
      auto tls = std::make_unique<GuardedClient<httplib::SSLClient>>(where.host, port, cancel);
      if (proxy) tls->TunnelThrough(*proxy);
      client = std::move(tls);
    } else {
      client = std::make_unique<GuardedClient<httplib::ClientImpl>>(where.host, port, cancel);
      if (proxy) {
        client->set_proxy(proxy->host, PortNumber(proxy->port));
        if (!proxy->user.empty() && !proxy->password.empty()) {
          client->set_proxy_basic_auth(proxy->user, proxy->password);
        }
      }
    }
    client->set_default_headers({{"User-Agent", kUserAgent}});
    client->set_tcp_nodelay(true);
    client->set_socket_options([state = cancel](int socket) {
      if (socket < 0) return;
      const int on = 1, idle = 60, interval = 60;
      ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
      ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval,
                   sizeof interval);
      state->Register(socket);
    });
    client->set_connection_timeout(1, 0);
    client->set_read_timeout(LibraryReadTimeout(read_timeout));
    client->set_write_timeout(3600, 0);
    client->set_keep_alive(false);
    client->set_follow_location(false);  // followed by Exchange, see there
    client->enable_server_certificate_verification(true);
    return client;
  }
};

HttpClient::HttpClient(const std::string& scheme_host_port,
                       const std::string& base_path, PlaceHolder)
    : scheme_host_port_(scheme_host_port),
      base_path_(base_path),
      impl_(std::make_unique<Impl>()) {}

HttpClient::HttpClient(const std::string& url, const std::string& proxy)
    : HttpClient(ParseUrl(url), proxy) {}

HttpClient::HttpClient(const UrlParts& parts, const std::string& proxy)
    : HttpClient(SchemeHostPort({parts.scheme, parts.host, std::to_string(PortNumber(parts.port)),
                                 parts.path}),
                 parts.path, PlaceHolder{}) {
  impl_->endpoint = {parts.scheme, parts.host, parts.port, parts.path};
  if (!proxy.empty()) {
    UrlParts proxy_parts = ParseUrl(proxy);
    // The HTTP library speaks to a proxy in plain HTTP only; a TLS proxy
    // would silently be sent everything in clear text.
    if (proxy_parts.scheme != "http") {
      throw std::invalid_argument("Unsupported proxy scheme: " + proxy);
    }
    (void)PortNumber(proxy_parts.port);
    impl_->proxy = std::move(proxy_parts);
  }
  impl_->client = impl_->MakeClient(impl_->endpoint);
  if (!parts.user.empty() && !parts.password.empty()) {
    impl_->client->set_basic_auth(parts.user, parts.password);
  }
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::function<void()> HttpClient::Canceller() const {
  return [state = impl_->cancel] { state->Stop(); };
}

void HttpClient::Cancel() const { impl_->cancel->Stop(); }

void HttpClient::SetMaxReplySize(std::uint64_t bytes) {
  if (bytes == 0) throw std::invalid_argument("the reply size limit must be positive");
  impl_->max_reply_size = bytes;
}

std::uint64_t HttpClient::MaxReplySize() const { return impl_->max_reply_size; }

void HttpClient::SetReadTimeout(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) throw std::invalid_argument("the read timeout must be positive");
  impl_->read_timeout = timeout;
  impl_->client->set_read_timeout(LibraryReadTimeout(timeout));
}

std::chrono::milliseconds HttpClient::ReadTimeout() const { return impl_->read_timeout; }

namespace {

// One request as it goes out, possibly several times.
struct Request {
  enum Kind { kGet, kPost, kDelete } kind;
  std::string path;
  httplib::Headers headers;
  const std::string* body = nullptr;  // POST only; none means empty
  std::string content_type;
  bool gzip = false;  // the body is gzip-compressed
};

// The gzip form of a request body.
std::string Gzip(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error(HttpErrorText(12));
  }
  std::string out;
  char buffer[1 << 16];
  std::size_t offset = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // zlib counts in 32 bits: the input goes in slices.
    const std::size_t slice = std::min<std::size_t>(text.size() - offset, 1u << 30);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + offset));
    stream.avail_in = static_cast<uInt>(slice);
    const int flush = offset + slice == text.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        throw std::runtime_error(HttpErrorText(12));
      }
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    offset += slice;
  }
  deflateEnd(&stream);
  return out;
}

// A multipart/form-data body and the boundary between its parts.
std::string MultipartBody(const MultipartItems& items, std::string& boundary) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device random;
  boundary = "--tessary-";
  for (int i = 0; i < 24; ++i) boundary += kAlphabet[random() % (sizeof kAlphabet - 1)];
  std::string body;
  for (const MultipartItem& item : items) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + item.name + "\"";
    if (!item.filename.empty()) body += "; filename=\"" + item.filename + "\"";
    body += "\r\n";
    if (!item.content_type.empty()) body += "Content-Type: " + item.content_type + "\r\n";
    body += "\r\n" + item.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

httplib::Result Failed(int code) {
  return httplib::Result(nullptr, static_cast<httplib::Error>(code));
}

bool FailedWith(const httplib::Result& result, int code) {
  return !result && static_cast<int>(result.error()) == code;
}

// Bounds one attempt: once the request has gone out, the reply must have
// arrived whole within the read timeout, however the service spends it
// (silent, or dripping a byte now and then, which no per-read timeout ends).
// A thread of its own waits for the deadline and then shuts the attempt's
// sockets down, as Cancel does.
class AttemptDeadline {
 public:
  AttemptDeadline(CancelState& sockets, std::chrono::milliseconds timeout)
      : sockets_(sockets), timeout_(timeout) {
    sockets_.expired.store(false);
    watcher_ = std::thread([this] { Watch(); });
  }
  ~AttemptDeadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_all();
    watcher_.join();
  }
  AttemptDeadline(const AttemptDeadline&) = delete;
  AttemptDeadline& operator=(const AttemptDeadline&) = delete;

  // The request has gone out: the time starts now.
  void Start() {
    {
      std::lock_guard lock(mutex_);
      if (deadline_) return;
      deadline_ = std::chrono::steady_clock::now() + timeout_;
    }
    woken_.notify_all();
  }
  bool Expired() const { return expired_.load(); }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return done_ || deadline_.has_value(); });
    if (done_) return;
    if (woken_.wait_until(lock, *deadline_, [this] { return done_; })) return;
    expired_.store(true);
    sockets_.Expire();
  }

  CancelState& sockets_;
  const std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool done_ = false;
  std::atomic<bool> expired_{false};
  std::thread watcher_;
};

// Sends the request once and receives the reply body into memory, at most
// `cap` bytes of it (after decompression). A declared length beyond the cap
// ends the exchange before the body. The reply must be complete within
// `timeout` of the request's having gone out.
httplib::Result Attempt(httplib::ClientImpl& client, const Request& request, CancelState& sockets,
                        std::uint64_t cap, std::chrono::milliseconds timeout) {
  AttemptDeadline deadline(sockets, timeout);
  sockets.head_fault = 0;
  sockets.tunnel_refused = 0;
  httplib::Request out;
  out.method = request.kind == Request::kGet    ? "GET"
               : request.kind == Request::kPost ? "POST"
                                                : "DELETE";
  out.path = request.path;
  out.headers = request.headers;
  const std::string* body = request.kind == Request::kPost ? request.body : nullptr;
  if (request.kind == Request::kPost) {
    if (!request.content_type.empty()) out.headers.emplace("Content-Type", request.content_type);
    if (request.gzip) out.headers.emplace("Content-Encoding", "gzip");
  }
  if (body && !body->empty()) {
    // Streamed from the caller's text: no copy, no chunked encoding.
    out.content_length_ = body->size();
    out.content_provider_ = [body, &deadline](std::size_t offset, std::size_t length,
                                              httplib::DataSink& sink) {
      const bool written = sink.write(body->data() + offset, length);
      if (written && offset + length == body->size()) deadline.Start();
      return written;
    };
  } else {
    deadline.Start();  // the request is no more than its header
  }
  std::string received;
  bool too_large = false;
  out.response_handler = [&](const httplib::Response& response) {
    deadline.Start();  // an answer before the whole body was taken
    if (response.has_header("Content-Encoding") || !response.has_header("Content-Length")) {
      return true;
    }
    const std::uint64_t length =
        std::strtoull(response.get_header_value("Content-Length").c_str(), nullptr, 10);
    too_large = length > cap;
    if (!too_large) received.reserve(length);
    return !too_large;
  };
  out.content_receiver = [&](const char* data, std::size_t length, std::uint64_t,
                             std::uint64_t) {
    too_large = length > cap - received.size();
    if (!too_large) received.append(data, length);
    return !too_large;
  };
  auto response = std::make_unique<httplib::Response>();
  httplib::Error error = httplib::Error::Success;
  const bool sent = client.send(out, *response, error);
  if (deadline.Expired()) return Failed(kReadTimeoutError);
  if (!sent) {
    if (sockets.head_fault != 0) return Failed(sockets.head_fault);
    if (sockets.tunnel_refused != 0) {
      response->status = sockets.tunnel_refused;
      return httplib::Result(std::move(response), httplib::Error::Success);
    }
    if (too_large) return Failed(kReplyTooLargeError);
    return httplib::Result(nullptr, error);
  }
  response->body = std::move(received);
  return httplib::Result(std::move(response), error);
}

httplib::Result Canceled() {
  return httplib::Result(nullptr, httplib::Error::Canceled);
}

// Tries one hop up to four times. A GET is repeated after any transport
// failure; a POST, and a DELETE (which hands a job's result over and removes
// it), only when it cannot have been sent, so that the service never
// receives it twice. A reply that was too large is an answer, and is not
// asked for again; nor is one that did not come within the read timeout,
// which a service that stalled once would likely spend again.
httplib::Result AttemptWithRetry(httplib::ClientImpl& client,
                                 const Request& request, const HttpClient::Impl& impl) {
  CancelState& cancel = *impl.cancel;
  const bool repeatable = request.kind == Request::kGet;
  for (int attempt = 1;; ++attempt) {
    if (cancel.stopped.load()) return Canceled();
    httplib::Result result =
        Attempt(client, request, cancel, impl.max_reply_size, impl.read_timeout);
    cancel.ReleaseAll();
    if (result) return result;
    if (cancel.stopped.load()) return Canceled();
    if (attempt == kMaxAttempts || FailedWith(result, kReplyTooLargeError) ||
        FailedWith(result, kReadTimeoutError)) {
      return result;
    }
    if (!repeatable && !CertainlyNotSent(result.error())) return result;
  }
}

// Headers that carry no credentials and may follow a redirect anywhere.
httplib::Headers PublicHeaders(const httplib::Headers& headers) {
  httplib::Headers kept;
  for (const auto& [name, value] : headers) {
    if (SameText(name, "Accept") || SameText(name, "Accept-Encoding")) {
      kept.emplace(name, value);
    }
  }
  return kept;
}

// Runs a request to its final response. Redirects are followed here rather
// than by the library, which would hand the credentials and the caller's
// headers to whatever origin a redirect names.
httplib::Result Exchange(const HttpClient::Impl& impl, Request request, bool decompress) {
  Location here = impl.endpoint;
  here.path = request.path;
  bool trusted = true;  // still on the endpoint's origin
  std::unique_ptr<httplib::ClientImpl> foreign;
  httplib::ClientImpl* client = impl.client.get();
  for (int redirects = 0;; ++redirects) {
    httplib::Result result = AttemptWithRetry(*client, request, impl);
    if (!result || !IsRedirect(result->status) ||
        !result->has_header("Location")) {
      return result;
    }
    std::optional<Location> next =
        ResolveLocation(here, result->get_header_value("Location"));
    if (!next) return Failed(kBadRedirectError);
    if (redirects == kMaxRedirects) {
      return httplib::Result(nullptr, httplib::Error::ExceedRedirectCount);
    }
    if (result->status == 303 && request.kind != Request::kGet) {
      request.kind = Request::kGet;
      request.body = nullptr;
      request.gzip = false;
    }
    if (trusted && !SameOrigin(*next, impl.endpoint)) {
      trusted = false;
      request.headers = PublicHeaders(request.headers);
    }
    if (!trusted) {
      foreign = impl.MakeClient(*next);
      foreign->set_decompress(decompress);
      client = foreign.get();
    }
    request.path = next->path;
    here = std::move(*next);
  }
}

}  // namespace

HttpClient::Outcome HttpClient::Send(Method method, const std::string& path,
                                     const Headers* headers,
                                     const std::string* body,
                                     const std::string& content_type,
                                     const std::string* token, bool compress,
                                     bool decompress) {
  // Checked before anything is sent, also for callers that did not check
  // their settings.
  if (token) CheckedHeaderText(*token, "token");
  if (headers) {
    for (const auto& [name, value] : *headers) {
      CheckedHeaderText(name, "a header name");
      CheckedHeaderText(value, name.c_str());
    }
  }
  CheckedHeaderText(content_type, "the content type");
  CheckedHeaderText(path, "the request path");
  httplib::ClientImpl& own = *impl_->client;
  own.set_decompress(decompress);
  if (token && !token->empty()) own.set_bearer_token_auth(*token);

  Request request;
  request.kind = method == Method::kGet    ? Request::kGet
                 : method == Method::kPost ? Request::kPost
                                           : Request::kDelete;
  request.path = base_path_ + path;
  if (headers) request.headers.insert(headers->begin(), headers->end());
  if (token && decompress) request.headers.emplace("Accept-Encoding", "gzip");
  request.body = body;
  request.content_type = content_type;
  std::string compressed;
  if (method == Method::kPost && compress) {
    compressed = Gzip(body ? *body : std::string());
    request.body = &compressed;
    request.gzip = true;
  }

  httplib::Result result = Exchange(*impl_, std::move(request), decompress);
  Outcome outcome;
  if (!result) {
    outcome.error = static_cast<int>(result.error());
    outcome.maybe_received = !CertainlyNotSent(result.error());
  } else {
    outcome.answered = true;
    outcome.status = result->status;
    outcome.body = std::move(result->body);
  }
  return outcome;
}

std::string HttpClient::PostMultipartRequest(const std::string& path,
                                             const MultipartItems& items,
                                             const std::string& user,
                                             const std::string& password,
                                             bool compress, bool decompress) {
  CheckedHeaderText(user, "user_name");
  CheckedHeaderText(password, "password");
  CheckedHeaderText(path, "the request path");
  Impl& impl = *impl_;
  httplib::ClientImpl& own = *impl.client;
  own.set_decompress(decompress);
  if (!user.empty() && !password.empty()) own.set_basic_auth(user, password);

  std::string boundary;
  std::string body = MultipartBody(items, boundary);
  if (compress) body = Gzip(body);
  Request request;
  request.kind = Request::kPost;
  request.path = base_path_ + path;
  if (decompress) request.headers.emplace("Accept-Encoding", "gzip");
  request.body = &body;
  request.content_type = "multipart/form-data; boundary=" + boundary;
  request.gzip = compress;

  httplib::Result result = Exchange(impl, std::move(request), decompress);
  if (!result) {
    throw std::runtime_error(HttpErrorText(static_cast<int>(result.error())));
  }
  const int status = result->status;
  if (status < 200 || status > 299) {
    throw std::runtime_error(std::to_string(status) + ": " +
                             HttpReasonPhrase(status));
  }
  return std::move(result->body);
}

}  // namespace libsorn::client
