// The WebSocket accept value against the protocol's own sample, Base64 against its standard's
// vectors, and SHA-1 from a library that is not there.
#include "dbgsrv/websocket_key.h"

#include <gtest/gtest.h>

using namespace oniv;

TEST(WebSocketKey, TheSampleKeyGivesTheSampleAcceptValue) {
    ASSERT_TRUE(isSha1Available()) << "libssl.so is missing: scripts/setup.sh installs libssl-dev";
    EXPECT_EQ(computeWebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(sha1Digest("abc").size(), 20u);
    EXPECT_EQ(base64Encode(sha1Digest("abc")), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST(WebSocketKey, Base64OfTheStandardVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : cases) EXPECT_EQ(base64Encode(c.first), c.second) << c.first;
}

TEST(WebSocketKey, AMissingLibraryGivesNoFunction) {
    EXPECT_EQ(loadSha1("libno-such-tls-library.so"), nullptr);
}
