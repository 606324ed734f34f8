#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routing/Jwt.h"

using norvane::Json;

namespace {

// Minted outside this program (Node's jose and crypto) with the shared secret.
const char* const kHs256 =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzZWNjdGlvbmFsX2NvZGUiOiIxMDA5Iiwic2FsZV9pZCI6NDIsIm5vdGUiOiJhw6fDo28vb2sifQ."
    "-2BeGSd--wRvOE5TSnH4dmT7S_JPr-GpbJaQUes8mAg";
const char* const kHs384 =
    "eyJhbGciOiJIUzM4NCIsInR5cCI6IkpXVCJ9.eyJzZWNjdGlvbmFsX2NvZGUiOiIxMDA5Iiwic2FsZV9pZCI6NDIsIm5vdGUiOiJhw6fDo28vb2sifQ."
    "8CyQ7nklab3xq8dbN1qlEiijyrP1PILo5u-c_rQH5qUh3JUGqy0O0MFsSxk3TvSQ";
const char* const kHs512 =
    "eyJhbGciOiJIUzUxMiIsInR5cCI6IkpXVCJ9.eyJzZWNjdGlvbmFsX2NvZGUiOiIxMDA5Iiwic2FsZV9pZCI6NDIsIm5vdGUiOiJhw6fDo28vb2sifQ."
    "WgHpG0mieM-gf_ZLDFRP3snlh6MZNDsa94B9msRB-U4D3IPyDZwVG1oqfRF9ARnZW2xA6Rmf-SXULqLUiGgsOA";
// {"sale_id":42} under {"alg":"HS256"}.
const char* const kShortHs256 = "eyJhbGciOiJIUzI1NiJ9.eyJzYWxlX2lkIjo0Mn0.fHeyHOOmflK5_1QjblIRKS1-oOaXu4vhYTTZaNvJBeY";

TEST(VerifyJWT, AcceptsEachHmacAlgorithmAndReturnsTheClaims) {
  for (const char* token : {kHs256, kHs384, kHs512}) {
    const Json claims = VerifyJWT(token, kSharedTokenSecret);
    EXPECT_EQ(GetJsonField(claims, "secctional_code"), "1009") << token;
    EXPECT_EQ(GetJsonField(claims, "sale_id"), "42");
    EXPECT_EQ(GetJsonField(claims, "note"), "ação/ok");
  }
}

TEST(VerifyJWT, RefusesTokensThatCannotBeTrusted) {
  const std::string hs256 = kShortHs256;
  const std::string signature = hs256.substr(hs256.rfind('.') + 1);
  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"tampered payload ({\"sale_id\":43})", "eyJhbGciOiJIUzI1NiJ9.eyJzYWxlX2lkIjo0M30." + signature},
      {"signed with another secret",
       "eyJhbGciOiJIUzI1NiJ9.eyJzYWxlX2lkIjo0Mn0.d5gGidkx9VvdaZCz_J5bMJiKUk_UDVVGdjPEHfvUItE"},
      {"alg none, empty signature", "eyJhbGciOiJub25lIn0.eyJzYWxlX2lkIjo0Mn0."},
      {"alg none with a valid HMAC of its parts", "eyJhbGciOiJub25lIn0.eyJzYWxlX2lkIjo0Mn0." + signature},
      {"RS256 header with an HMAC made with the secret",
       "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzYWxlX2lkIjo0Mn0.i2THdijS1VDLN5MSNathL__xCn_i1plvglzd6raMR7c"},
      {"no alg ({\"typ\":\"JWT\"})", "eyJ0eXAiOiJKV1QifQ.eyJzYWxlX2lkIjo0Mn0." + signature},
      {"signature with base64 padding", hs256 + "="},
      {"signature with a character outside base64url", hs256.substr(0, hs256.size() - 1) + "+"},
      {"signature cut short", hs256.substr(0, hs256.size() - 2)},
      {"non-zero leftover bits in the last character", hs256.substr(0, hs256.size() - 1) + "h"},
      {"header that is not JSON", "bm90IGpzb24." + hs256.substr(hs256.find('.') + 1)},
      {"empty parts", ".."},
      {"a token of 1 MiB", "eyJhbGciOiJIUzI1NiJ9." + std::string(1 << 20, 'A') + "." + signature},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(VerifyJWT(c.token, kSharedTokenSecret), EJwtUnverified) << c.what;
  }
}

TEST(VerifyJWT, TokenNotInThreePartsHasItsOwnError) {
  for (const std::string& token : {std::string("eyJhbGciOiJIUzI1NiJ9.eyJzYWxlX2lkIjo0Mn0"), std::string(kShortHs256) + ".AAAA",
                                  std::string("no dots at all"), std::string()}) {
    EXPECT_THROW(VerifyJWT(token, kSharedTokenSecret), EJwtNotCompact) << token;
  }
}

TEST(GenerateJWT, SignsHs384WithTypThenAlgLikeAnyOtherSigner) {
  Json claims = Json::object();
  claims["sale_id"] = 42;
  claims["url"] = "https://x";
  // Expected token computed with Node's crypto over the same header and claims text.
  EXPECT_EQ(GenerateJWT(std::string(kSharedTokenSecret), claims),
            "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzM4NCJ9.eyJzYWxlX2lkIjo0MiwidXJsIjoiaHR0cHM6XC9cL3gifQ."
            "1Q_XkBCCj7IL2Y-jlNFDhv4conHloZUWlRkvAxIW1wPPP_SCA8HgQ3s5Xe6napUB");
  const Json none = VerifyJWT(GenerateJWT("k"), "k");
  EXPECT_TRUE(none.is_object());
  EXPECT_TRUE(none.empty());
}

TEST(VerifyJWT, EachCheckUsesItsOwnKeyAndAlgorithmWhateverWasCheckedBefore) {
  Json claims = Json::object();
  claims["sale_id"] = 42;
  // Keys that share a prefix or differ in length only, and the built-in one.
  const std::string keys[] = {"k", "k2", std::string(kSharedTokenSecret), std::string(200, 'x')};
  std::vector<std::string> tokens;
  for (const std::string& key : keys) tokens.push_back(GenerateJWT(key, claims));
  for (int round = 0; round < 2; ++round) {
    for (size_t signer = 0; signer < tokens.size(); ++signer) {
      for (size_t checker = 0; checker < tokens.size(); ++checker) {
        SCOPED_TRACE(testing::Message() << "signed with key " << signer << ", checked with key " << checker);
        if (signer == checker) {
          EXPECT_EQ(GetJsonField(VerifyJWT(tokens[signer], keys[checker]), "sale_id"), "42");
        } else {
          EXPECT_THROW(VerifyJWT(tokens[signer], keys[checker]), EJwtUnverified);
        }
      }
      // The same key with the other algorithms, between two checks with it.
      for (const char* token : {kHs256, kHs384, kHs512}) EXPECT_NO_THROW(VerifyJWT(token, kSharedTokenSecret));
    }
  }
}

TEST(Base64Url, RoundTripsEveryLengthAndRefusesMalformedText) {
  std::string bytes;
  for (int length = 0; length < 70; ++length) {
    const std::string text = norvane::base64url_encode(bytes);
    std::string back;
    ASSERT_TRUE(norvane::base64url_decode(text, back)) << text;
    EXPECT_EQ(back, bytes);
    bytes += static_cast<char>(length * 37 + 250);
  }
  std::string ignored;
  for (const char* bad : {"A", "AAAAA", "AA==", "A A", "AB/C", "AB+C", "AB\n"}) {
    EXPECT_FALSE(norvane::base64url_decode(bad, ignored)) << bad;
  }
}

}  // namespace
