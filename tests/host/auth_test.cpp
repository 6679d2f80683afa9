// The token file and signed addresses of plghost serve.
#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "web/auth.h"

namespace {

namespace fs = std::filesystem;

TEST(Hmac, KnownAnswers) {
  // RFC 4231, test cases 1 and 2.
  EXPECT_EQ(HmacSha256Hex(std::string(20, '\x0b'), "Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(SignedAddress, HoldsForItsOwnRequestUntilItExpires) {
  const std::string token(64, 'a');
  const std::string path = "/api/links/7/file";
  const int64_t now = 1800000000;
  const int64_t expires = now + kSignedAddressSeconds;
  const std::string signature = AddressSignature(token, "GET", path, expires);
  const std::string until = std::to_string(expires);
  std::string flipped = signature;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  const struct {
    std::string what, token, method, path, expires, signature;
    int64_t now;
    bool valid;
  } cases[] = {
      {"as made", token, "GET", path, until, signature, now, true},
      {"at its last second", token, "GET", path, until, signature, expires,
       true},
      {"a second late", token, "GET", path, until, signature, expires + 1,
       false},
      {"longer than it may hold", token, "GET", path,
       std::to_string(now + kSignedAddressSeconds + 1),
       AddressSignature(token, "GET", path, now + kSignedAddressSeconds + 1),
       now, false},
      {"another token", std::string(64, 'b'), "GET", path, until, signature,
       now, false},
      {"another method", token, "DELETE", path, until, signature, now, false},
      {"another path", token, "GET", "/api/links/8/file", until, signature, now,
       false},
      {"another expiry", token, "GET", path, std::to_string(expires - 1),
       signature, now, false},
      {"a changed signature", token, "GET", path, until, flipped, now, false},
      {"half of it", token, "GET", path, until, signature.substr(0, 32), now,
       false},
      {"no signature", token, "GET", path, until, "", now, false},
      {"no expiry", token, "GET", path, "", signature, now, false},
      {"an expiry with more", token, "GET", path, until + "x", signature, now,
       false},
      {"a negative expiry", token, "GET", path, "-1", signature, -5, false},
      {"an expiry past 64 bits", token, "GET", path, "99999999999999999999",
       signature, now, false},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(SignatureValid(k.token, k.method, k.path, k.expires, k.signature,
                             k.now),
              k.valid);
  }
}

TEST(TokenFile, RenewedInPlaceOfALinkAndKeptPrivate) {
  TempDir dir;
  const fs::path state = dir.path();
  WriteFile(dir / "elsewhere", "not to be touched\n");
  fs::create_symlink(dir / "elsewhere", state / "token");
  // What is there is no token: a new one is made, the link replaced.
  const std::string first = LoadOrMakeToken(state);
  EXPECT_EQ(ReadFile(dir / "elsewhere"), "not to be touched\n");
  EXPECT_FALSE(fs::is_symlink(state / "token"));
  EXPECT_EQ(LoadOrMakeToken(state), first);

  TokenHolder holder(first, state);
  const std::string second = holder.Renew();
  EXPECT_NE(second, first);
  EXPECT_EQ(holder.Current(), second);
  EXPECT_EQ(ReadFile(dir / "token"), second + "\n");
  EXPECT_EQ(fs::status(state / "token").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(state / "token.new"));
  EXPECT_EQ(LoadOrMakeToken(state), second);
}

TEST(TokenFile, ARenewalThatCannotBeWrittenKeepsTheOldToken) {
  TempDir dir;
  // A state "folder" that is a file: nothing can be written in it, root
  // or not.
  WriteFile(dir / "state", "a file\n");
  TokenHolder holder(std::string(64, 'c'), dir / "state");
  EXPECT_THROW(holder.Renew(), std::runtime_error);
  EXPECT_EQ(holder.Current(), std::string(64, 'c'));
}

} // namespace
