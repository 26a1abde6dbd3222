#pragma once
// The one road by which the HTTP clients reach their services: an endpoint
// URL (optional credentials and base path) and an optional proxy become one
// configured HTTP(S) client; GET, POST and DELETE run under one retry rule,
// and failures go to two error functions supplied by the calling client.
//
// Rules beyond the plain request:
// - a GET that got no response is tried again at once, four attempts in
//   all; a POST or DELETE only when it certainly did not go out (the
//   connection or TLS set-up failed). A no-response function that takes a
//   second argument (bool) learns whether the request may have reached the
//   service all the same;
// - header values (token, caller headers, credentials, content type) and
//   URLs holding CR, LF or NUL are refused with std::invalid_argument
//   before anything is sent;
// - redirects are followed here, and credentials (basic, bearer, caller
//   headers other than Accept, Accept-Encoding and Content-Type) never go to
//   another origin than the endpoint's;
// - the server certificate and host name are always verified against the
//   default trust store (which honours SSL_CERT_FILE and SSL_CERT_DIR);
// - a reply body is received into memory only up to a size cap, counted
//   after decompression (SetMaxReplySize; a larger or endless body fails as
//   "Response too large" and is not requested again);
// - a line of a reply's head (the status line, a header line) is refused as
//   soon as it passes 8 kB (a status line 2 kB): the attempt fails as
//   "Response line too long", which a GET tries again and a POST or DELETE
//   does not; a head of more than 1 MiB in all fails likewise, as "Response
//   head too large", whatever ends its lines (the library ends a head only
//   at a line of CR LF alone, skipping a line that ends in a bare LF). The
//   same holds for the answer of a proxy to a TLS tunnel, which is opened
//   here, so that the proxy's credentials go to the proxy alone;
// - a redirect whose Location cannot be followed (a malformed authority, a
//   port outside 1 to 65535) fails as "Invalid redirect location";
// - every wait is bounded (connect 1 s; the reply, from the moment the
//   request has gone out to its last byte, by the read timeout, five minutes
//   unless SetReadTimeout says otherwise, and not tried again once that has
//   passed; each write one hour; four attempts; twenty redirects), and
//   Cancel(), from any thread,
//   closes the socket in use and stops further attempts; so a request run
//   through utility::Polling with Canceller() as its cancel hook can be
//   interrupted with Ctrl-C. Requests made directly on the caller's thread
//   cannot be, so run every request that may wait through Polling.
//
// The HTTP library itself is kept out of this header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <ios>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace libsorn::client {

inline constexpr const char* kUserAgent = "VantrellTessary/0.11.1";

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
};
// Request headers: name to value, names compared without regard to case.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct MultipartItem {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};
using MultipartItems = std::vector<MultipartItem>;

// The parts of an endpoint or proxy URL.
struct UrlParts {
  std::string scheme, host, port, path, user, password;
};

// Splits "scheme://user:password@host:port/path"; scheme (lower case, http
// or https), credentials, port and path are optional. The port defaults by
// scheme; one trailing "/" of the path is dropped; every "%XX" escape (two
// hexadecimal digits) of the user and password is decoded to its byte, a
// "%" without two such digits kept as it is. Credentials whose user or
// password holds "/", "?" or "#", which any other reader would take for the
// host and path instead, a url that CheckUrlAuthority refuses, and anything
// else raise std::invalid_argument "Invalid URL: " followed by the text.
UrlParts ParseUrl(const std::string& url);

// Refuses with std::invalid_argument "Invalid URL: " followed by the text a
// url that readers would send to different hosts or whose credentials would
// break a header: one with a backslash in its authority (the text after
// "scheme://", or from the start without a scheme, up to the first "/", "?"
// or "#"), or whose user and password (that authority up to its last "@")
// decode to a CR, LF or NUL. ParseUrl applies it; so do the clients whose
// url another library reads, before handing the url on.
void CheckUrlAuthority(const std::string& url);

// `url` with every "%" that does not begin a "%XX" escape written "%25": the
// same url for ParseUrl's reading, and one that a library which otherwise
// takes a url holding such a "%" wholly undecoded reads as ParseUrl does.
std::string EscapeStrayPercents(std::string_view url);

// Failure codes of HttpClient's own, beyond those of the HTTP library.
inline constexpr int kReplyTooLargeError = 100;
inline constexpr int kBadRedirectError = 101;
inline constexpr int kReadTimeoutError = 102;
inline constexpr int kReplyLineTooLongError = 103;
inline constexpr int kReplyHeadTooLargeError = 104;

// The text for a transport failure code of the HTTP library, or for one of
// the codes above.
const char* HttpErrorText(int code);

// The standard reason phrase of a status, "" for an unnamed code.
const char* HttpReasonPhrase(int status);

// Writes a dump file whole, then closes and checks it; any failure raises
// std::runtime_error "Failed to write file: " followed by the path.
void WriteFile(const std::string& path, const std::string& text,
               std::ios::openmode mode = {});

// For the response dump, after the request has been answered: a failure is
// reported through output_warning instead of discarding the answer. Returns
// whether the file was written.
bool WriteFileOrWarn(const std::string& path, const std::string& text);

class HttpClient {
 public:
  struct PlaceHolder {};
  struct Impl;  // defined where the HTTP library is included

  // An empty proxy means none. Raises std::invalid_argument for a malformed
  // endpoint or proxy, and for a proxy that is not plain http.
  HttpClient(const std::string& url, const std::string& proxy);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // A thread-safe, non-blocking stop of this client's current and later
  // requests (they then fail with "Request canceled"). It stays usable after
  // the client has been moved or destroyed.
  std::function<void()> Canceller() const;
  void Cancel() const;

  // Limits of every later request of this client. The largest reply body
  // kept in memory, in bytes after decompression (at least 1).
  static constexpr std::uint64_t kDefaultMaxReplySize = std::uint64_t{1} << 30;
  void SetMaxReplySize(std::uint64_t bytes);
  std::uint64_t MaxReplySize() const;
  // The longest wait for a whole reply once the request has gone out
  // (positive); a reply not complete by then, whether the service is silent
  // or drips it, fails the attempt as "Read timeout", which is not repeated.
  static constexpr std::chrono::milliseconds kDefaultReadTimeout{300000};
  void SetReadTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds ReadTimeout() const;

  template <class NoResponse, class ResponseError>
  std::string GetRequest(const std::string& path, NoResponse&& error_func_no_response,
                         ResponseError&& error_func_response,
                         const std::string& token, bool decompress) {
    return Finish(Send(Method::kGet, path, nullptr, nullptr, {}, &token,
                       false, decompress),
                  error_func_no_response, error_func_response);
  }

  template <class NoResponse, class ResponseError>
  std::string GetRequest(const std::string& path, const Headers& headers,
                         NoResponse&& error_func_no_response,
                         ResponseError&& error_func_response, bool decompress) {
    return Finish(Send(Method::kGet, path, &headers, nullptr, {}, nullptr,
                       false, decompress),
                  error_func_no_response, error_func_response);
  }

  template <class NoResponse, class ResponseError>
  std::string PostRequest(const std::string& path, const std::string& body,
                          const std::string& content_type,
                          NoResponse&& error_func_no_response,
                          ResponseError&& error_func_response,
                          const std::string& token, bool compress,
                          bool decompress) {
    return Finish(Send(Method::kPost, path, nullptr, &body, content_type,
                       &token, compress, decompress),
                  error_func_no_response, error_func_response);
  }

  template <class NoResponse, class ResponseError>
  std::string PostRequest(const std::string& path, const std::string& body,
                          const std::string& content_type,
                          const Headers& headers,
                          NoResponse&& error_func_no_response,
                          ResponseError&& error_func_response, bool compress,
                          bool decompress) {
    return Finish(Send(Method::kPost, path, &headers, &body, content_type,
                       nullptr, compress, decompress),
                  error_func_no_response, error_func_response);
  }

  template <class NoResponse, class ResponseError>
  std::string DeleteRequest(const std::string& path, const Headers& headers,
                            NoResponse&& error_func_no_response,
                            ResponseError&& error_func_response,
                            bool decompress) {
    return Finish(Send(Method::kDelete, path, &headers, nullptr, {}, nullptr,
                       false, decompress),
                  error_func_no_response, error_func_response);
  }

  // multipart/form-data POST with optional basic authentication. Raises
  // std::runtime_error itself: the transport failure's text, or the status
  // in decimal, ": " and the reason phrase.
  std::string PostMultipartRequest(const std::string& path,
                                   const MultipartItems& items,
                                   const std::string& user,
                                   const std::string& password, bool compress,
                                   bool decompress);

 private:
  enum class Method { kGet, kPost, kDelete };

  // What a request came to: a transport failure (no response), or the final
  // response after redirects.
  struct Outcome {
    bool answered = false;
    int error = 0;  // the HTTP library's error code when not answered
    // Not answered, yet the request may have reached the service.
    bool maybe_received = false;
    int status = 0;
    std::string body;
  };

  HttpClient(const UrlParts& parts, const std::string& proxy);
  HttpClient(const std::string& scheme_host_port, const std::string& base_path,
             PlaceHolder);

  Outcome Send(Method method, const std::string& path, const Headers* headers,
               const std::string* body, const std::string& content_type,
               const std::string* token, bool compress, bool decompress);

  template <class NoResponse, class ResponseError>
  static std::string Finish(Outcome&& outcome, NoResponse& no_response,
                            ResponseError& response_error) {
    if (!outcome.answered) {
      if constexpr (std::is_invocable_v<NoResponse&, const char*, bool>) {
        no_response(HttpErrorText(outcome.error), outcome.maybe_received);
      } else {
        no_response(HttpErrorText(outcome.error));
      }
    } else if (outcome.status >= 200 && outcome.status <= 299) {
      return std::move(outcome.body);
    } else {
      response_error(outcome.status, std::string(HttpReasonPhrase(outcome.status)),
                     outcome.body);
    }
    return {};
  }

  std::string scheme_host_port_;
  std::string base_path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace libsorn::client
