#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "update/minisign_fixtures.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace pellix {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testing::minisign_fixtures;
using fixtures::kComment;
using testing::read_file;
using testing::write_file;

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Two key pairs made by the real minisign and a package signed with the first, prehashed and in
// the legacy form, and with the second (minisign_fixtures.h), as files.
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    write_file(dir / "pub", fixtures::kPublicKey);
    write_file(dir / "other.pub", fixtures::kOtherPublicKey);
    write_file(dir / "package.minisig", fixtures::kSignature);
    write_file(dir / "package.legacy.minisig", fixtures::kLegacySignature);
    write_file(dir / "other.minisig", fixtures::kOtherSignature);
    write_file(package(), fixtures::kPackage);
  }

  fs::path package() const { return dir / "package"; }

  MinisignPublicKey key(const char* name = "pub") const {
    Result<MinisignPublicKey> parsed = parse_minisign_public_key(read_file(dir / name));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : MinisignPublicKey{};
  }

  MinisignSignature signature(const char* name) const {
    Result<MinisignSignature> parsed = parse_minisign_signature(read_file(dir / name));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : MinisignSignature{};
  }

  testing::TempDir dir;
};

TEST_F(MinisignTest, PrehashedSignatureVerifies) {
  const MinisignPublicKey pub = key();
  // The id as minisign itself prints it in the public key's comment.
  const std::string pub_text = read_file(dir / "pub");
  EXPECT_NE(pub_text.find("minisign public key " + minisign_key_id_hex(pub.key_id)),
            std::string::npos)
      << pub_text;
  const MinisignSignature sig = signature("package.minisig");
  EXPECT_EQ(sig.trusted_comment, kComment);
  EXPECT_EQ(sig.key_id, pub.key_id);
  Status from_file = verify_minisign_file(pub, sig, package());
  EXPECT_TRUE(from_file) << from_file.error();
  Status from_bytes = verify_minisign_bytes(pub, sig, read_file(package()));
  EXPECT_TRUE(from_bytes) << from_bytes.error();
}

TEST(MinisignKeyId, PrintedAsMinisignPrintsIt) {
  // A little-endian 64-bit number in upper-case hex without leading zeros.
  const std::pair<std::array<unsigned char, 8>, const char*> cases[] = {
      {{0x50, 0x07, 0x8D, 0x1C, 0x91, 0xEF, 0x68, 0x86}, "8668EF911C8D0750"},
      {{0x1C, 0xD2, 0x7C, 0xB7, 0x1D, 0x9E, 0xE1, 0x06}, "6E19E1DB77CD21C"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& [id, text] : cases) EXPECT_EQ(minisign_key_id_hex(id), text);
}

TEST_F(MinisignTest, LegacySignaturesAreRefused) {
  // Signed with -l: the signature covers the file itself, not its BLAKE2b-512 hash.
  Result<MinisignSignature> legacy =
      parse_minisign_signature(read_file(dir / "package.legacy.minisig"));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error(),
            "the update package's signature uses minisign's legacy algorithm \"Ed\" (signed with "
            "-l); only prehashed signatures (\"ED\") are accepted.");
}

TEST_F(MinisignTest, CrlfAndMissingFinalNewlineAreAccepted) {
  const std::vector<std::string> lines = lines_of(read_file(dir / "package.minisig"));
  ASSERT_EQ(lines.size(), 4u);
  std::string crlf;
  for (const std::string& line : lines) crlf += line + "\r\n";
  const std::string bare = lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3];
  for (const std::string& text : {crlf, bare}) {
    Result<MinisignSignature> sig = parse_minisign_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->trusted_comment, kComment);
    EXPECT_TRUE(verify_minisign_file(key(), *sig, package()));
  }
}

#ifndef _WIN32
// A tool run started while a package is being checked must not inherit the open package.
TEST_F(MinisignTest, ThePackageIsReadThroughADescriptorNoChildInherits) {
  const MinisignSignature sig = signature("package.minisig");
  std::vector<bool> close_on_exec;
  Status verified = verify_minisign_file(key(), sig, package(), [&](std::string_view) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) !=
          std::filesystem::canonical(package())) {
        continue;
      }
      const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
      close_on_exec.push_back(flags >= 0 && (flags & FD_CLOEXEC) != 0);
    }
  });
  EXPECT_TRUE(verified) << verified.error();
  ASSERT_FALSE(close_on_exec.empty()) << "the package was not open while it was read";
  EXPECT_EQ(close_on_exec, std::vector<bool>(close_on_exec.size(), true));
}
#endif

TEST_F(MinisignTest, TamperedPackageFails) {
  const MinisignPublicKey pub = key();
  const std::string original = read_file(package());
  std::string flipped = original;
  flipped[3] ^= 0x01;
  const MinisignSignature sig = signature("package.minisig");
  for (const std::string& content : {flipped, original + "x", original.substr(1)}) {
    write_file(package(), content);
    Status from_file = verify_minisign_file(pub, sig, package());
    ASSERT_FALSE(from_file);
    EXPECT_EQ(from_file.error(),
              "the update package's signature does not verify against the update key.");
    EXPECT_FALSE(verify_minisign_bytes(pub, sig, content));
  }
}

TEST_F(MinisignTest, TamperedTrustedCommentFails) {
  std::string text = read_file(dir / "package.minisig");
  const std::size_t at = text.find("2.2.0");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 5, "9.9.9");
  Result<MinisignSignature> sig = parse_minisign_signature(text);
  ASSERT_TRUE(sig) << sig.error();
  Status verified = verify_minisign_file(key(), *sig, package());
  ASSERT_FALSE(verified);
  EXPECT_NE(verified.error().find("trusted comment does not verify"), std::string::npos)
      << verified.error();
}

TEST_F(MinisignTest, SignatureFromAnotherKeyNamesBothIds) {
  const MinisignPublicKey pub = key();
  const MinisignPublicKey other = key("other.pub");
  ASSERT_NE(pub.key_id, other.key_id);
  Status verified = verify_minisign_file(pub, signature("other.minisig"), package());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "the update package was signed with key " +
                                  minisign_key_id_hex(other.key_id) + ", not the update key " +
                                  minisign_key_id_hex(pub.key_id) + ".");
}

TEST_F(MinisignTest, RightKeyIdButAnotherKeyFails) {
  const MinisignPublicKey pub = key();
  const MinisignPublicKey other = key("other.pub");
  // The update key's file with its id kept and the key bytes swapped for another key's.
  std::vector<unsigned char> bytes = {'E', 'd'};
  bytes.insert(bytes.end(), pub.key_id.begin(), pub.key_id.end());
  bytes.insert(bytes.end(), other.key.begin(), other.key.end());
  const std::string forged = lines_of(read_file(dir / "pub"))[0] + "\n" + base64(bytes) + "\n";
  Result<MinisignPublicKey> forged_key = parse_minisign_public_key(forged);
  ASSERT_TRUE(forged_key) << forged_key.error();
  Status verified = verify_minisign_file(*forged_key, signature("package.minisig"), package());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(),
            "the update package's signature does not verify against the update key.");
}

TEST_F(MinisignTest, FileProblemsAreRefusedWithASentence) {
  const MinisignPublicKey pub = key();
  Status missing = verify_minisign_file(pub, signature("package.minisig"), dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("could not be read"), std::string::npos) << missing.error();
  Status folder = verify_minisign_file(pub, signature("package.minisig"), dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("could not be read"), std::string::npos) << folder.error();
}

TEST_F(MinisignTest, MalformedSignatureTextsAreRefused) {
  const std::vector<std::string> good = lines_of(read_file(dir / "package.minisig"));
  ASSERT_EQ(good.size(), 4u);
  auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  auto with_line = [&](std::size_t index, const std::string& line) {
    std::vector<std::string> lines = good;
    lines[index] = line;
    return joined(lines);
  };
  std::vector<unsigned char> wrong_algorithm(74, 0);
  wrong_algorithm[0] = 'E';
  wrong_algorithm[1] = 'X';
  const std::string whole = joined(good);
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"truncated in the signature line", whole.substr(0, whole.find('\n') + 40)},
      {"global signature missing", joined({good[0], good[1], good[2]})},
      {"an extra line", whole + "untrusted comment: more\n"},
      {"no untrusted comment prefix", with_line(0, "comment: signature")},
      {"no trusted comment prefix", with_line(2, "comment: 2.2.0")},
      {"signature line cut short", with_line(1, good[1].substr(0, 96))},
      {"signature line too long", with_line(1, good[1] + "AAAA")},
      {"signature line not base64", with_line(1, std::string(good[1].size(), '*'))},
      {"global signature cut short", with_line(3, good[3].substr(0, 84))},
      {"another algorithm", with_line(1, base64(wrong_algorithm))},
      {"lines swapped", joined({good[0], good[3], good[2], good[1]})},
      {"huge", good[0] + "\n" + std::string(70 * 1024, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<MinisignSignature> sig = parse_minisign_signature(c.text);
    ASSERT_FALSE(sig);
    EXPECT_TRUE(sig.error().starts_with("the update package's signature") ||
                sig.error().starts_with("the update package's global signature"))
        << sig.error();
    EXPECT_EQ(sig.error().back(), '.');
  }
}

TEST_F(MinisignTest, PublicKeyTextsAndTheBase64Setting) {
  const std::string pub_text = read_file(dir / "pub");
  const std::vector<std::string> lines = lines_of(pub_text);
  ASSERT_EQ(lines.size(), 2u);
  const MinisignPublicKey pub = key();

  // The setting: the whole file base64-encoded, as `base64 -w0 minisign.pub` writes it. (Its
  // length varies: minisign writes the key id in the comment without leading zeros.)
  const auto base64_of = [](const std::string& text) {
    return base64(std::vector<unsigned char>(text.begin(), text.end()));
  };
  const std::string setting = base64_of(pub_text);
  Result<MinisignPublicKey> from_setting = parse_minisign_public_key_base64(setting);
  ASSERT_TRUE(from_setting) << from_setting.error();
  EXPECT_EQ(from_setting->key_id, pub.key_id);
  EXPECT_EQ(from_setting->key, pub.key);

  std::vector<unsigned char> signature_bytes(42, 0);
  signature_bytes[0] = 'E';
  signature_bytes[1] = 'D';
  struct Case {
    const char* name;
    std::string text;
  } bad_files[] = {
      {"empty", ""},
      {"key line alone", lines[1] + "\n"},
      {"no comment prefix", "comment: key\n" + lines[1] + "\n"},
      {"key line cut short", lines[0] + "\n" + lines[1].substr(0, 52) + "\n"},
      {"key line not base64", lines[0] + "\n" + std::string(lines[1].size(), '!') + "\n"},
      {"not Ed", lines[0] + "\n" + base64(signature_bytes) + "\n"},
      {"a third line", pub_text + "more\n"},
      {"huge", lines[0] + "\n" + std::string(70 * 1024, 'A')},
  };
  for (const Case& c : bad_files) {
    SCOPED_TRACE(c.name);
    Result<MinisignPublicKey> parsed = parse_minisign_public_key(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("the update key")) << parsed.error();
  }

  const std::string bad_settings[] = {
      "",
      setting.substr(0, setting.size() - 1),
      base64_of(pub_text.substr(0, pub_text.size() - 4)),  // the key line cut short
      setting + "A",
      "@" + setting.substr(1),
      base64_of(lines[1]),
      std::string(80 * 1024, 'A'),
  };
  for (const std::string& text : bad_settings) {
    SCOPED_TRACE(text.substr(0, 20));
    Result<MinisignPublicKey> parsed = parse_minisign_public_key_base64(text);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with("the update key")) << parsed.error();
  }
}

}  // namespace
}  // namespace pellix
