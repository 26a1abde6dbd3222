#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/http_client.hpp"
#include "client/output_warning.hpp"
#include "client/utility/json_member.hpp"
#include "client/utility/polling.hpp"
#include "standin_process.hpp"
#include "wait_until.hpp"

namespace client = libsorn::client;
using namespace std::chrono_literals;
using tessary_test::StandInProcess;
using tessary_test::WaitUntil;

namespace {

// A peer that closes the connection makes writes fail; Python ignores
// SIGPIPE for the module, and so does this test program.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// What the two error functions were given. They return normally, so the
// request yields the empty text.
struct Errors {
  int no_response = 0;
  std::string text;
  int responses = 0;
  int status = 0;
  std::string reason, body;

  auto OnNoResponse() {
    return [this](const char* what) {
      ++no_response;
      text = what;
    };
  }
  auto OnResponse() {
    return [this](int code, const std::string& phrase, const std::string& content) {
      ++responses;
      status = code;
      reason = phrase;
      body = content;
    };
  }
};

struct Recorded {
  std::string method, path;
  client::Headers headers;
  std::optional<std::string> body;

  std::optional<std::string> Header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

std::string Get(const std::string& url, const std::string& path) {
  client::HttpClient http(url, "");
  auto fail = [](auto&&...) { throw std::runtime_error("control request failed"); };
  return http.GetRequest(path, fail, fail, "", false);
}

std::vector<Recorded> RequestsTo(const StandInProcess& server, const std::string& path) {
  rapidjson::Document log;
  log.Parse(Get(server.url(), "/__standin/requests").c_str());
  std::vector<Recorded> found;
  for (const auto& entry : log.GetArray()) {
    namespace json = libsorn::client::utility::json;
    const auto object = entry.GetObject();
    if (json::GetMemberOr(object, "path", std::string()) != path) continue;
    Recorded record;
    record.method = json::GetMemberOr(object, "method", std::string());
    record.path = path;
    for (const auto& pair : object["headers"].GetArray()) {
      record.headers.emplace(pair[0].GetString(), pair[1].GetString());
    }
    if (object["body"].IsString()) {
      record.body = std::string(object["body"].GetString(), object["body"].GetStringLength());
    }
    found.push_back(std::move(record));
  }
  return found;
}

void Script(const StandInProcess& server, const std::string& route) {
  client::HttpClient http(server.url(), "");
  auto fail = [](auto&&...) { throw std::runtime_error("control request failed"); };
  http.PostRequest("/__standin/script", route, "application/json", fail, fail, "",
                   false, false);
}

std::string Redirect(const std::string& path, const std::string& location) {
  return R"({"method":"GET","path":")" + path +
         R"(","replies":[{"status":302,"headers":{"Location":")" + location + R"("}}]})";
}

const char* kRoutes = R"([
  {"method":"GET","path":"/ok","body":"plain"},
  {"method":"GET","path":"/gz","body":"zipped","gzip":true},
  {"method":"POST","path":"/api/echo","body":"done"},
  {"method":"POST","path":"/api/upload","body":"done"},
  {"method":"POST","path":"/fail","status":500,"body":"boom"},
  {"method":"GET","path":"/drop-before","action":"drop_before_body"},
  {"method":"POST","path":"/drop-before","action":"drop_before_body"},
  {"method":"GET","path":"/drop-after","action":"drop_after_body"},
  {"method":"POST","path":"/drop-after","action":"drop_after_body"},
  {"method":"DELETE","path":"/drop-before","action":"drop_before_body"},
  {"method":"DELETE","path":"/drop-after","action":"drop_after_body"},
  {"method":"POST","path":"/slow","body":"late","delay":20},
  {"method":"GET","path":"/landing","body":"landed"},
  {"method":"GET","path":"/big","body":"0123456789abcdefghij"},
  {"method":"GET","path":"/big-gz","body":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","gzip":true},
  {"method":"GET","path":"/endless","body":"[[[[[[[[[[","action":"endless"},
  {"method":"POST","path":"/endless","body":"[[[[[[[[[[","action":"endless"},
  {"method":"GET","path":"/drip","body":"0123456789","action":"drip","interval":0.05},
  {"method":"GET","path":"/drip-fast","body":"01234","action":"drip","interval":0.01},
  {"method":"GET","path":"/stall","body":"late","delay":20},
  {"method":"DELETE","path":"/stall","body":"late","delay":20},
  {"method":"POST","path":"/stall","body":"late","delay":20}
])";

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http_ = new StandInProcess(false, kRoutes); }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    http_ = https_ = nullptr;
  }
  // Started on first use; the test CA becomes the trust store.
  static StandInProcess& Https() {
    if (!https_) https_ = new StandInProcess(true, kRoutes);
    setenv("SSL_CERT_FILE", https_->ca_file().c_str(), 1);
    return *https_;
  }

  static StandInProcess* http_;
  static StandInProcess* https_;
};
StandInProcess* HttpClientTest::http_ = nullptr;
StandInProcess* HttpClientTest::https_ = nullptr;

TEST(HttpClientUrl, SplitsEndpointsAndRefusesMalformedOnes) {
  struct Case {
    const char* url;
    client::UrlParts parts;
  };
  const Case accepted[] = {
      {"example.com", {"http", "example.com", "80", "", "", ""}},
      {"https://example.com", {"https", "example.com", "443", "", "", ""}},
      {"https://example.com/", {"https", "example.com", "443", "", "", ""}},
      {"http://h:8080/api/", {"http", "h", "8080", "/api", "", ""}},
      {"http://u:p@h/a/b", {"http", "h", "80", "/a/b", "u", "p"}},
      {"u:p@h:81//a", {"http", "h", "81", "//a", "u", "p"}},
      // An "@" without credentials before it belongs to the host.
      {"http://a@b", {"http", "a@b", "80", "", "", ""}},
      // An "@" in the path, read as such when no reading with credentials
      // takes the whole text.
      {"http://h/@x", {"http", "h", "80", "/@x", "", ""}},
      {"http://h:81/a@", {"http", "h", "81", "/a@", "", ""}},
      // Credentials are decoded after the split, so escaped "/" and "@"
      // stay in the password; either case of hex digit, one pass only, and
      // a "%" without two hex digits after it kept.
      {"http://u%40x:p%2Fw%40rd@h/a", {"http", "h", "80", "/a", "u@x", "p/w@rd"}},
      {"us:%2f%4A%4a%2541@h", {"http", "h", "80", "", "us", "/JJ%41"}},
      {"http://us:p%zz%4@h", {"http", "h", "80", "", "us", "p%zz%4"}},
      {"http://us:%%41%@h", {"http", "h", "80", "", "us", "%A%"}},
      {"http://us:%3A%FF@h", {"http", "h", "80", "", "us", ":\xff"}},
      // A backslash in the path moves no host for any reader.
      {"http://h/a\\b", {"http", "h", "80", "/a\\b", "", ""}},
  };
  for (const auto& [url, parts] : accepted) {
    const client::UrlParts got = client::ParseUrl(url);
    EXPECT_EQ(std::tie(got.scheme, got.host, got.port, got.path, got.user, got.password),
              std::tie(parts.scheme, parts.host, parts.port, parts.path, parts.user,
                       parts.password))
        << url;
  }
  using namespace std::string_literals;
  for (const std::string url : {""s, "HTTP://h"s, "ftp://h"s, "http://h/a//"s, "http://h/a?x=1"s,
                                "http://h/a#f"s, "http://[::1]:80/"s, "http://u:@h"s, "http://h:/a"s,
                                "http://h\r\nX: 1"s, "http://h/a\n"s,
                                // Credentials holding "/", "?" or "#", where any other
                                // reader sees the host before them (read without the
                                // scheme, "http" is the user of the last one).
                                "http://127.0.0.1:1/@127.0.0.1:2/p"s, "http://h:1?@g:2"s,
                                "https://h:1#@g"s, "h:80/x@g"s, "http://a/b:c@h"s,
                                "http://u:p?x@h"s, "http://x?y@h"s,
                                // A backslash in the authority, which some readers
                                // take for the start of the path, with or without
                                // a scheme.
                                "http://A\\@B/p"s, "http://127.0.0.1:1\\@127.0.0.1:2/p"s,
                                "127.0.0.1:1\\@127.0.0.1:2/p"s, "http://h\\x"s,
                                "https://u\\:p@h"s, "http://h:80\\"s,
                                // Credentials that decode to a line break or NUL.
                                "http://u:a%0D%0Ab@h"s, "http://u%0a:p@h"s,
                                "http://u:%00@h"s}) {
    try {
      client::ParseUrl(url);
      ADD_FAILURE() << url;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), "Invalid URL: " + url);
    }
  }
  EXPECT_THROW(client::ParseUrl("http://h\0.evil"s), std::invalid_argument);
}

// The check for urls that another library reads: only the authority
// counts, whatever the scheme or the rest; the user and password are all
// before its last "@".
TEST(HttpClientUrl, AuthorityCheckLeavesTheRestOfAUrlAlone) {
  for (const char* url : {"", "socks5h://u:p%2F@[::1]:1080", "https://h/sapi\\x?q=\\#\\",
                          "http://a@b%0A", "http://h/%0D%0A@x", "u:p@h"}) {
    EXPECT_NO_THROW(client::CheckUrlAuthority(url)) << url;
  }
  for (const std::string url : {"socks5h://u:%0a@h", "HTTP://a\\@b", "a\\b/c",
                                "x+y.z://u:%00@h", "a:%0D@b@c", "h\\:1"}) {
    try {
      client::CheckUrlAuthority(url);
      ADD_FAILURE() << url;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), "Invalid URL: " + url);
    }
  }
}

// Handed to another library, a "%" that begins no escape is escaped itself;
// escapes are left as they are.
TEST(HttpClientUrl, StrayPercentsAreEscaped) {
  EXPECT_EQ(client::EscapeStrayPercents("http://u:%2f%zz%4@h/%41%-%"),
            "http://u:%2f%25zz%254@h/%41%25-%25");
  EXPECT_EQ(client::EscapeStrayPercents("https://h/sapi"), "https://h/sapi");
}

// URLs are read in one pass, so that their length costs no stack: a long
// path is read, a long malformed text refused, and so is a host longer than
// a DNS name can be. A port with many leading zeros is the port.
TEST(HttpClientUrl, LongUrlsAreReadWithoutRecursion) {
  const std::string host(253, 'a'), path = "/" + std::string(100000, 'p');
  const client::UrlParts parts = client::ParseUrl("https://u:p@" + host + ":8443" + path + "/");
  EXPECT_EQ(parts.host, host);
  EXPECT_EQ(parts.path, path);
  EXPECT_EQ(parts.user, "u");
  EXPECT_THROW(client::ParseUrl("http://h" + path + "?"), std::invalid_argument);
  EXPECT_THROW(client::ParseUrl(std::string(100000, ':')), std::invalid_argument);
  EXPECT_THROW(client::ParseUrl("http://a" + host), std::invalid_argument);
  EXPECT_THROW(client::HttpClient("http://" + std::string(100000, 'a'), ""),
               std::invalid_argument);
  EXPECT_NO_THROW(client::HttpClient("http://h:" + std::string(100000, '0') + "80", ""));
}

TEST(HttpClientUrl, AProxyMustBeSpokenToInPlainHttp) {
  EXPECT_NO_THROW(client::HttpClient("https://h", "proxy.example"));
  EXPECT_NO_THROW(client::HttpClient("https://h", "http://u:p@proxy.example:3128"));
  EXPECT_THROW(client::HttpClient("https://h", "https://proxy.example"),
               std::invalid_argument);
  EXPECT_THROW(client::HttpClient("https://h", "proxy.example:99999999999"),
               std::out_of_range);
  EXPECT_THROW(client::HttpClient("https://h/x?", ""), std::invalid_argument);
}

// A port beyond 65535 would wrap onto another port (70000 onto 4464): it is
// refused like one beyond the conversion's range, for endpoints and proxies.
TEST(HttpClientUrl, PortsBeyond65535AreRefused) {
  for (const char* port : {"0", "65535", "0000065535"}) {
    EXPECT_NO_THROW(client::HttpClient(std::string("http://h:") + port, "")) << port;
    EXPECT_NO_THROW(client::HttpClient("http://h", std::string("http://p:") + port)) << port;
  }
  for (const char* port : {"65536", "70000", "4294967296", "99999999999"}) {
    for (const auto& [url, proxy] : {std::pair<std::string, std::string>{
                                         std::string("http://h:") + port, ""},
                                     {"http://h", std::string("p:") + port}}) {
      try {
        client::HttpClient(url, proxy);
        ADD_FAILURE() << url << " " << proxy;
      } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "stoi");
      }
    }
  }
}

TEST_F(HttpClientTest, PostsUnderTheBasePathWithAgentTokenAndGzipBody) {
  std::string body = "{\"polynomial\":[";
  for (int i = 0; i < 20000; ++i) (body += '[').append(std::to_string(i)).append(",1.5],");
  body += "[0,0.0]]}";
  for (bool compress : {false, true}) {
    client::HttpClient http(http_->url() + "/api/", "");
    Errors errors;
    EXPECT_EQ(http.PostRequest("/echo", body, "application/json", errors.OnNoResponse(),
                               errors.OnResponse(), "tok", compress, true),
              "done");
    EXPECT_EQ(errors.no_response + errors.responses, 0);
  }
  const auto seen = RequestsTo(*http_, "/api/echo");
  ASSERT_EQ(seen.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].body, body);
    EXPECT_EQ(seen[i].Header("User-Agent"), "VantrellTessary/0.11.1");
    EXPECT_EQ(seen[i].Header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(seen[i].Header("Transfer-Encoding"), std::nullopt);
  }
  EXPECT_EQ(seen[0].Header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(seen[1].Header("Content-Encoding"), "gzip");
}

TEST_F(HttpClientTest, PostsMultipartItemsWithBasicAuthentication) {
  client::HttpClient http(http_->url() + "/api", "");
  const client::MultipartItems items{{"meta", "{\"a\":1}", "", "application/json"},
                                     {"file", "x y\r\nz", "p.txt", ""}};
  for (bool compress : {false, true}) {
    EXPECT_EQ(http.PostMultipartRequest("/upload", items, "user", "pw", compress, false), "done");
  }
  const auto seen = RequestsTo(*http_, "/api/upload");
  ASSERT_EQ(seen.size(), 2u);
  for (const Recorded& request : seen) {
    const std::string type = request.Header("Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string boundary = type.substr(prefix.size());
    EXPECT_EQ(request.body, "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"meta\"\r\n"
                                "Content-Type: application/json\r\n\r\n{\"a\":1}\r\n--" +
                                boundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; "
                                "filename=\"p.txt\"\r\n\r\nx y\r\nz\r\n--" +
                                boundary + "--\r\n");
    EXPECT_EQ(request.Header("Authorization"), "Basic dXNlcjpwdw==");
  }
  EXPECT_EQ(seen[1].Header("Content-Encoding"), "gzip");
}

// A token, header, credential or path holding CR, LF or NUL would end its
// header early and pass the rest as headers of its own: it is refused before
// anything is sent.
TEST_F(HttpClientTest, LineBreaksInHeaderValuesAreRefusedBeforeSending) {
  using namespace std::string_literals;
  client::HttpClient http(http_->url(), "");
  Errors errors;
  for (const std::string bad : {"t\r\nX-Injected: 1"s, "abc\n"s, "a\0b"s}) {
    EXPECT_THROW(http.GetRequest("/refused", errors.OnNoResponse(), errors.OnResponse(), bad,
                                 false),
                 std::invalid_argument);
    EXPECT_THROW(http.PostRequest("/refused", "{}", "application/json",
                                  client::Headers{{"X-Api-Key", bad}}, errors.OnNoResponse(),
                                  errors.OnResponse(), false, false),
                 std::invalid_argument);
    EXPECT_THROW(http.DeleteRequest("/refused" + bad, {}, errors.OnNoResponse(),
                                    errors.OnResponse(), false),
                 std::invalid_argument);
    EXPECT_THROW(http.PostMultipartRequest("/refused", {}, "user", bad, false, false),
                 std::invalid_argument);
  }
  EXPECT_EQ(errors.no_response + errors.responses, 0);
  EXPECT_TRUE(RequestsTo(*http_, "/refused").empty());
}

TEST_F(HttpClientTest, DecompressesAGzipAnswer) {
  client::HttpClient http(http_->url(), "");
  Errors errors;
  EXPECT_EQ(http.GetRequest("/gz", errors.OnNoResponse(), errors.OnResponse(), "", true),
            "zipped");
}

TEST_F(HttpClientTest, AnErrorStatusGoesToTheResponseFunctionUnrepeated) {
  client::HttpClient http(http_->url(), "");
  Errors errors;
  EXPECT_EQ(http.PostRequest("/fail", "{}", "application/json", errors.OnNoResponse(),
                             errors.OnResponse(), "", false, false),
            "");
  EXPECT_EQ(errors.responses, 1);
  EXPECT_EQ(errors.status, 500);
  EXPECT_EQ(errors.reason, "Internal Server Error");
  EXPECT_EQ(errors.body, "boom");
  EXPECT_EQ(RequestsTo(*http_, "/fail").size(), 1u);
}

// A GET that got no answer is repeated, four attempts in all; a POST (whose
// body may already have reached the service) and a DELETE (which hands a
// job's result over) are not. A no-response function of two arguments learns
// that the request may have arrived.
struct RetryCase {
  const char* method;
  const char* path;
  std::size_t attempts;
};

std::string RetryName(const ::testing::TestParamInfo<RetryCase>& info) {
  std::string name = info.param.method;
  for (char c : std::string(info.param.path)) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name;
}

class HttpClientRetry : public HttpClientTest,
                        public ::testing::WithParamInterface<RetryCase> {};

TEST_P(HttpClientRetry, RepeatsOnlyWhatCannotHaveBeenSent) {
  const RetryCase& c = GetParam();
  const std::string method = c.method;
  client::HttpClient http(http_->url(), "");
  Errors errors;
  std::optional<bool> maybe_received;
  auto no_response = [&](const char* text, bool received) {
    errors.OnNoResponse()(text);
    maybe_received = received;
  };
  const std::string answer =
      method == "POST"
          ? http.PostRequest(c.path, std::string(1000, 'x'), "text/plain", no_response,
                             errors.OnResponse(), "", false, false)
      : method == "DELETE"
          ? http.DeleteRequest(c.path, {}, no_response, errors.OnResponse(), false)
          : http.GetRequest(c.path, no_response, errors.OnResponse(), "", false);
  EXPECT_EQ(answer, "");
  EXPECT_EQ(errors.no_response, 1);
  EXPECT_EQ(maybe_received, true);
  EXPECT_EQ(errors.responses, 0);
  std::size_t attempts = 0;
  for (const auto& record : RequestsTo(*http_, c.path)) attempts += record.method == method;
  EXPECT_EQ(attempts, c.attempts);
}

INSTANTIATE_TEST_SUITE_P(All, HttpClientRetry,
                         ::testing::Values(RetryCase{"GET", "/drop-before", 4},
                                           RetryCase{"GET", "/drop-after", 4},
                                           RetryCase{"POST", "/drop-before", 1},
                                           RetryCase{"POST", "/drop-after", 1},
                                           RetryCase{"DELETE", "/drop-before", 1},
                                           RetryCase{"DELETE", "/drop-after", 1}),
                         RetryName);

TEST(HttpClientConnection, ARefusedPostIsRetriedAndReportedAsConnectionFailed) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  close(listener);  // nothing listens on that port now

  client::HttpClient http("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "");
  Errors errors;
  std::optional<bool> maybe_received;
  http.PostRequest(
      "/x", "{}", "application/json",
      [&](const char* text, bool received) {
        errors.OnNoResponse()(text);
        maybe_received = received;
      },
      errors.OnResponse(), "", false, false);
  EXPECT_EQ(errors.no_response, 1);
  EXPECT_EQ(errors.text, "Connection failed");
  EXPECT_EQ(maybe_received, false);
}

// Answers every request on 127.0.0.1 with the same bytes, once the request
// (head and declared body) has arrived whole, and counts the requests.
class RawServer {
 public:
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener_, 8);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  const std::string& url() const { return url_; }
  int requests() const { return requests_.load(); }

 private:
  void Serve() {
    for (;;) {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[65536];
      std::size_t end = std::string::npos;
      ssize_t n = 1;
      while (n > 0 && (end = request.find("\r\n\r\n")) == std::string::npos) {
        n = recv(connection, buffer, sizeof buffer, 0);
        if (n > 0) request.append(buffer, n);
      }
      const auto length = request.find("Content-Length: ");
      const std::size_t body = length < end ? std::stoul(request.substr(length + 16)) : 0;
      while (n > 0 && request.size() < end + 4 + body) {
        n = recv(connection, buffer, sizeof buffer, 0);
        if (n > 0) request.append(buffer, n);
      }
      if (n > 0) {
        ++requests_;
        send(connection, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
      close(connection);
    }
  }

  std::string answer_, url_;
  int listener_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The lines of a reply's head are refused once longer than 2 kB (a status
// line) or 8 kB (a header line), line end included, and the head once it
// passes 1 MiB in all, before the library has them: a GET is tried again, a
// POST not. Lines of a body are no head lines. Only a line of CR LF alone
// ends a head: the library skips a line ending in a bare LF, an empty one
// too, and reads on.
struct HeadCase {
  const char* name;
  std::string answer;
  const char* failure;  // nullptr: the body "{}" or the long line arrives
};

class HttpClientHead : public ::testing::TestWithParam<HeadCase> {};

const std::string kLongLine(200000, 'b');

TEST_P(HttpClientHead, LongLinesOfTheHeadAreRefused) {
  const HeadCase& c = GetParam();
  for (const bool post : {false, true}) {
    RawServer server(c.answer);
    client::HttpClient http(server.url(), "");
    Errors errors;
    const std::string answer =
        post ? http.PostRequest("/x", "{}", "application/json", errors.OnNoResponse(),
                                errors.OnResponse(), "", false, false)
             : http.GetRequest("/x", errors.OnNoResponse(), errors.OnResponse(), "", false);
    EXPECT_EQ(errors.responses, 0);
    if (c.failure) {
      EXPECT_EQ(errors.text, c.failure);
      EXPECT_EQ(server.requests(), post ? 1 : 4);
    } else {
      EXPECT_EQ(errors.no_response, 0) << errors.text;
      EXPECT_TRUE(answer == "{}" || answer == kLongLine) << answer.substr(0, 100);
    }
  }
}

std::string StatusLine(std::size_t length, const std::string& end = "\r\n") {  // end included
  return "HTTP/1.1 200 " + std::string(length - 13 - end.size(), 'r') + end;
}
std::string HeaderLine(std::size_t length, const std::string& end = "\r\n") {
  return "X-Long: " + std::string(length - 8 - end.size(), 'h') + end;
}
const std::string kBody = "Content-Length: 2\r\n\r\n{}";

// A head of `length` bytes in all (`start`, header lines ending in `end`, the
// Content-Length line and the empty line), then the body "{}".
std::string HeadOf(std::size_t length, const std::string& start = StatusLine(17),
                   const std::string& end = "\r\n") {
  std::string head = start;
  const std::size_t tail = kBody.size() - 2;
  while (length - head.size() - tail > 8000 + 100) head += HeaderLine(8000, end);
  return head + HeaderLine(length - head.size() - tail, end) + kBody;
}

// Heads whose lines do not all end in CR LF, and what precedes their header
// lines.
const std::string kBareLineFeedFirst = StatusLine(17) + "\n";
const std::string kBareLineFeedAfterAHeader = StatusLine(17) + "X-A: 1\r\n\n";
const std::string kLineFeedOnly = "HTTP/1.1 200 OK\nX-A: 1\n\n";

INSTANTIATE_TEST_SUITE_P(
    All, HttpClientHead,
    ::testing::Values(
        HeadCase{"HeadAtItsLimit", HeadOf(std::size_t{1} << 20), nullptr},
        HeadCase{"HeadBeyond", HeadOf((std::size_t{1} << 20) + 1), "Response head too large"},
        HeadCase{"HeadBeyondAfterAnInterimReply",
                 "HTTP/1.1 100 Continue\r\n\r\n" + HeadOf((std::size_t{1} << 20) + 1),
                 "Response head too large"},
        HeadCase{"BareLineFeedFirstAtItsLimit", HeadOf(std::size_t{1} << 20, kBareLineFeedFirst),
                 nullptr},
        HeadCase{"BareLineFeedFirstBeyond",
                 HeadOf((std::size_t{1} << 20) + 1, kBareLineFeedFirst),
                 "Response head too large"},
        HeadCase{"BareLineFeedAfterAHeaderAtItsLimit",
                 HeadOf(std::size_t{1} << 20, kBareLineFeedAfterAHeader), nullptr},
        HeadCase{"BareLineFeedAfterAHeaderBeyond",
                 HeadOf((std::size_t{1} << 20) + 1, kBareLineFeedAfterAHeader),
                 "Response head too large"},
        HeadCase{"LineFeedOnlyAtItsLimit", HeadOf(std::size_t{1} << 20, kLineFeedOnly, "\n"),
                 nullptr},
        HeadCase{"LineFeedOnlyBeyond", HeadOf((std::size_t{1} << 20) + 1, kLineFeedOnly, "\n"),
                 "Response head too large"},
        HeadCase{"StatusLineAtItsLimit", StatusLine(2048) + kBody, nullptr},
        HeadCase{"StatusLineBeyond", StatusLine(2049) + kBody, "Response line too long"},
        HeadCase{"StatusLineOfAMegabyte", StatusLine(1 << 20) + kBody, "Response line too long"},
        HeadCase{"HeaderLineAtItsLimit", StatusLine(17) + HeaderLine(8192) + kBody, nullptr},
        HeadCase{"HeaderLineBeyond", StatusLine(17) + HeaderLine(8193) + kBody,
                 "Response line too long"},
        HeadCase{"LineFeedHeaderLineAtItsLimit",
                 kBareLineFeedFirst + HeaderLine(8192, "\n") + kBody, nullptr},
        HeadCase{"LineFeedHeaderLineBeyond",
                 kBareLineFeedFirst + HeaderLine(8193, "\n") + kBody, "Response line too long"},
        HeadCase{"LineFeedStatusLineAtItsLimit", StatusLine(2048, "\n") + kBody, nullptr},
        HeadCase{"LineFeedStatusLineBeyond", StatusLine(2049, "\n") + kBody,
                 "Response line too long"},
        HeadCase{"LongBodyLine",
                 StatusLine(17) + "Content-Length: " + std::to_string(kLongLine.size()) +
                     "\r\n\r\n" + kLongLine,
                 nullptr},
        HeadCase{"LongChunkedBodyLine",
                 StatusLine(17) + "Transfer-Encoding: chunked\r\n\r\n30d40\r\n" + kLongLine +
                     "\r\n0\r\n\r\n",
                 nullptr}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST(HttpClientLimits, DefaultsAndRefusedValues) {
  client::HttpClient http("http://127.0.0.1:1", "");
  EXPECT_EQ(http.MaxReplySize(), client::HttpClient::kDefaultMaxReplySize);
  EXPECT_EQ(http.ReadTimeout(), std::chrono::minutes(5));
  EXPECT_THROW(http.SetMaxReplySize(0), std::invalid_argument);
  EXPECT_THROW(http.SetReadTimeout(0ms), std::invalid_argument);
  http.SetMaxReplySize(7);
  http.SetReadTimeout(250ms);
  EXPECT_EQ(http.MaxReplySize(), 7u);
  EXPECT_EQ(http.ReadTimeout(), 250ms);
}

// A reply beyond the size cap (counted after decompression, whether its
// length is declared or not) ends as "Response too large", without a second
// attempt; an endless one too, long before a read timeout far beyond what it
// needs. The read timeout bounds the whole reply: one that is not complete in
// time, silent or dripping (every byte well within the timeout), ends as "Read
// timeout", and is not asked for again; one that drips within it arrives
// whole. A busy machine only makes the stalled and dripping replies later,
// while the cases that must not time out have time to spare.
struct LimitCase {
  const char* method;
  const char* path;
  std::uint64_t cap;
  std::chrono::milliseconds timeout;
  const char* failure;  // nullptr: the body arrives
  std::size_t attempts;
};

// Shorter than every stall and drip; far longer than a capped or a complete
// reply needs, yet within the 60 s a test may take.
constexpr std::chrono::milliseconds kShort = 300ms;
constexpr std::chrono::milliseconds kAmple = 30s;

class HttpClientLimit : public HttpClientTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(HttpClientLimit, CapAndReadTimeout) {
  const LimitCase& c = GetParam();
  client::HttpClient http(http_->url(), "");
  http.SetMaxReplySize(c.cap);
  http.SetReadTimeout(c.timeout);
  Errors errors;
  const std::string method = c.method;
  const std::string answer =
      method == "POST"
          ? http.PostRequest(c.path, "{}", "application/json", errors.OnNoResponse(),
                             errors.OnResponse(), "", false, true)
      : method == "DELETE"
          ? http.DeleteRequest(c.path, {}, errors.OnNoResponse(), errors.OnResponse(), true)
          : http.GetRequest(c.path, errors.OnNoResponse(), errors.OnResponse(), "", true);
  EXPECT_EQ(errors.responses, 0);
  if (c.failure) {
    EXPECT_EQ(answer, "");
    EXPECT_EQ(errors.text, c.failure);
  } else {
    EXPECT_EQ(errors.no_response, 0) << errors.text;
    EXPECT_EQ(answer.size(), c.cap);
  }
  std::size_t attempts = 0;
  for (const auto& record : RequestsTo(*http_, c.path)) attempts += record.method == c.method;
  EXPECT_EQ(attempts, c.attempts);
}

INSTANTIATE_TEST_SUITE_P(
    All, HttpClientLimit,
    ::testing::Values(LimitCase{"GET", "/big", 19, kAmple, "Response too large", 1},
                      LimitCase{"GET", "/big-gz", 39, kAmple, "Response too large", 1},
                      LimitCase{"GET", "/endless", 100000, kAmple, "Response too large", 1},
                      LimitCase{"POST", "/endless", 100000, kAmple, "Response too large", 1},
                      LimitCase{"GET", "/stall", 100, kShort, "Read timeout", 1},
                      LimitCase{"POST", "/stall", 100, kShort, "Read timeout", 1},
                      LimitCase{"DELETE", "/stall", 100, kShort, "Read timeout", 1},
                      LimitCase{"GET", "/drip", 100, kShort, "Read timeout", 1},
                      LimitCase{"GET", "/drip-fast", 5, kAmple, nullptr, 1}),
    [](const ::testing::TestParamInfo<LimitCase>& info) {
      return std::string(info.param.method) + std::to_string(info.index);
    });

// A Location that names no reachable place is the calling client's failure,
// not a wrapped port or a conversion error.
TEST_F(HttpClientTest, AMalformedRedirectTargetIsRefused) {
  const std::string port = std::to_string(http_->port());
  const std::string wrapped = std::to_string(http_->port() + 65536);
  int k = 0;
  for (const std::string& location : std::vector<std::string>{
           "http://127.0.0.1:" + wrapped + "/landing", "http://127.0.0.1:0/landing",
           "http://127.0.0.1:99999999999999999999/landing", "http://127.0.0.1:-1/landing",
           "http://[::1/landing", "http://u:p@127.0.0.1:" + port + "/landing", "http:///landing"}) {
    const std::string path = "/bad-hop" + std::to_string(k++);
    Script(*http_, Redirect(path, location));
    client::HttpClient http(http_->url(), "");
    Errors errors;
    EXPECT_EQ(http.GetRequest(path, errors.OnNoResponse(), errors.OnResponse(), "", false), "")
        << location;
    EXPECT_EQ(errors.text, "Invalid redirect location") << location;
  }
}

// Credentials follow a redirect only to the endpoint's own origin.
enum class Credential { kBearer, kApiKey, kBasic };
enum class Target { kSameOrigin, kOtherOrigin, kHttpsToHttp };
struct RedirectCase {
  Credential credential;
  Target target;
};

std::string RedirectName(const ::testing::TestParamInfo<RedirectCase>& info) {
  static const char* const credential[] = {"Bearer", "ApiKey", "Basic"};
  static const char* const target[] = {"SameOrigin", "OtherOrigin", "HttpsToHttp"};
  return std::string(credential[static_cast<int>(info.param.credential)]) +
         target[static_cast<int>(info.param.target)];
}

class HttpClientRedirect : public HttpClientTest,
                           public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(HttpClientRedirect, CredentialsStayWithTheEndpointsOrigin) {
  const auto [credential, target] = GetParam();
  StandInProcess& from = target == Target::kHttpsToHttp ? Https() : *http_;
  StandInProcess& to = target == Target::kSameOrigin  ? *http_
                       : target == Target::kOtherOrigin ? Https()
                                                        : *http_;
  Script(from, Redirect("/hop", to.url() + "/landing"));

  std::string endpoint = from.url();
  if (credential == Credential::kBasic) endpoint.insert(endpoint.find("//") + 2, "user:secret@");
  client::HttpClient http(endpoint, "");
  Errors errors;
  std::string answer;
  if (credential == Credential::kApiKey) {
    const client::Headers headers{{"X-Api-Key", "key"}, {"Accept", "application/json"}};
    answer = http.GetRequest("/hop", headers, errors.OnNoResponse(), errors.OnResponse(), false);
  } else {
    answer = http.GetRequest("/hop", errors.OnNoResponse(), errors.OnResponse(),
                             credential == Credential::kBearer ? "tok" : "", false);
  }
  EXPECT_EQ(answer, "landed");

  const auto landed = RequestsTo(to, "/landing");
  ASSERT_EQ(landed.size(), 1u);
  const bool forwarded = target == Target::kSameOrigin;
  const char* name = credential == Credential::kApiKey ? "X-Api-Key" : "Authorization";
  EXPECT_EQ(landed[0].Header(name).has_value(), forwarded);
  if (credential == Credential::kApiKey) {
    EXPECT_EQ(landed[0].Header("Accept"), "application/json");
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, HttpClientRedirect,
    ::testing::Values(RedirectCase{Credential::kBearer, Target::kSameOrigin},
                      RedirectCase{Credential::kBearer, Target::kOtherOrigin},
                      RedirectCase{Credential::kBearer, Target::kHttpsToHttp},
                      RedirectCase{Credential::kApiKey, Target::kSameOrigin},
                      RedirectCase{Credential::kApiKey, Target::kOtherOrigin},
                      RedirectCase{Credential::kBasic, Target::kSameOrigin},
                      RedirectCase{Credential::kBasic, Target::kOtherOrigin}),
    RedirectName);

TEST_F(HttpClientTest, HttpsVerifiesTheCertificateAgainstTheTrustStore) {
  StandInProcess& server = Https();
  {
    client::HttpClient http(server.url(), "");
    Errors errors;
    EXPECT_EQ(http.GetRequest("/ok", errors.OnNoResponse(), errors.OnResponse(), "", false),
              "plain");
  }
  unsetenv("SSL_CERT_FILE");  // the system store does not know the test CA
  client::HttpClient http(server.url(), "");
  Errors errors;
  EXPECT_EQ(http.GetRequest("/ok", errors.OnNoResponse(), errors.OnResponse(), "", false), "");
  EXPECT_EQ(errors.no_response, 1);
  EXPECT_EQ(errors.text, "SSL certificate verification failed");
  setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  EXPECT_EQ(RequestsTo(server, "/ok").size(), 1u);
}

// The interrupt comes once the stand-in holds the request, whose answer is
// 20 s away; the worker is given half of that to stop, so only a closed
// connection lets it stop in time, however busy the machine.
TEST_F(HttpClientTest, AnInterruptedPostClosesItsConnectionAndIsNotSentAgain) {
  client::HttpClient http(http_->url(), "");
  auto finished = std::make_shared<std::atomic<bool>>(false);
  libsorn::utility::PollingOptions options;
  options.cancel = http.Canceller();
  options.grace = 10s;
  std::thread interrupter([] {
    EXPECT_TRUE(WaitUntil([] { return RequestsTo(*http_, "/slow").size() == 1; }));
    libsorn::utility::HandleSigint(SIGINT);
  });
  try {
    libsorn::utility::Polling(
        [http = std::move(http), finished]() mutable {
          Errors errors;
          std::string answer = http.PostRequest("/slow", "{\"x\":1}", "application/json",
                                                errors.OnNoResponse(), errors.OnResponse(),
                                                "", false, false);
          *finished = true;
          return answer;
        },
        options);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "KeyboardInterrupt");
  }
  interrupter.join();
  EXPECT_TRUE(*finished);  // the worker stopped within the grace and was joined
  EXPECT_EQ(RequestsTo(*http_, "/slow").size(), 1u);
}

TEST(HttpClientDump, WriteFileChecksTheFileUpToItsClosing) {
  const std::string good = ::testing::TempDir() + "dump.json";
  client::WriteFile(good, "{\"a\":1}");
  std::ifstream file(good);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "{\"a\":1}");

  for (const std::string path : {"/nonexistent-dir/dump.json", "/dev/full"}) {
    try {
      client::WriteFile(path, "text");
      ADD_FAILURE() << path;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "Failed to write file: " + path);
    }
  }
  // The system would read the name only up to the NUL, and write elsewhere.
  EXPECT_THROW(client::WriteFile(good + std::string("\0.other", 7), "text"),
               std::invalid_argument);
}

TEST(HttpClientDump, AFailedResponseDumpBecomesAWarning) {
  std::vector<std::string> warnings;
  const client::WarningSink saved = client::output_warning;
  client::output_warning = [&warnings](const std::string& message) {
    warnings.push_back(message);
  };
  EXPECT_FALSE(client::WriteFileOrWarn("/nonexistent-dir/response.json", "answer"));
  client::output_warning = saved;
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "Failed to write file: /nonexistent-dir/response.json"});
}

}  // namespace
