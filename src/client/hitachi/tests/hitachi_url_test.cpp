#include <gtest/gtest.h>

#include <string>

#include "client/hitachi/hitachi_client.hpp"

namespace {

using libsorn::client::HitachiClient;

struct UrlCase {
  std::string token, url, expected;
};

class HitachiEndpoint : public testing::TestWithParam<UrlCase> {};

// The relay endpoint only for a 36-character token with the relay prefix and
// no url of the user's; a url the user set always wins.
TEST_P(HitachiEndpoint, ResolvesByTokenFormOnlyWithoutUrl) {
  HitachiClient client;
  client.set_token(GetParam().token);
  client.set_url(GetParam().url);
  EXPECT_EQ(client.ResolveUrl(), GetParam().expected);
  EXPECT_EQ(client.url(), GetParam().url);
}

const std::string kRelayToken = std::string(HitachiClient::kRelayTokenPrefix) + std::string(32, 'a');

INSTANTIATE_TEST_SUITE_P(
    Tokens, HitachiEndpoint,
    testing::Values(UrlCase{kRelayToken, "", HitachiClient::kRelayUrl},
                    UrlCase{kRelayToken + "a", "", HitachiClient::kCloudUrl},
                    UrlCase{kRelayToken.substr(1), "", HitachiClient::kCloudUrl},
                    UrlCase{"XXXX" + std::string(32, 'a'), "", HitachiClient::kCloudUrl},
                    UrlCase{"", "", HitachiClient::kCloudUrl},
                    UrlCase{kRelayToken, "http://127.0.0.1:9/api", "http://127.0.0.1:9/api"}));

}  // namespace
