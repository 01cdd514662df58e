#include "update/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace pellix {
namespace {

// The digests FIPS 180-2 gives for its examples, and the empty message's.
TEST(Sha256, KnownDigestsWhicheverWayTheBytesArrive) {
  const struct Case {
    const char* name;
    std::string message;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256 whole;
    whole.add(c.message);
    EXPECT_EQ(whole.hex(), c.digest);
    // Pieces that do not line up with the 64-byte blocks, empty ones among them.
    Sha256 pieces;
    for (std::size_t at = 0, size = 0; at < c.message.size(); at += size, size = (size + 7) % 97) {
      pieces.add(std::string_view(c.message).substr(at, size));
    }
    EXPECT_EQ(pieces.hex(), c.digest);
  }
}

}  // namespace
}  // namespace pellix
