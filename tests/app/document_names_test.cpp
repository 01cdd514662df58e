/*
 * Checks that is_document_name accepts only a few text extensions, in any letter case. It refuses
 * executable and shortcut kinds, names with no extension or a trailing dot, anything after a
 * colon, and a double extension ending in an executable one.
 */
#include "app/document_names.h"

#include <gtest/gtest.h>

#include <string>

namespace pellix {
namespace {

TEST(DocumentNames, OnlyReadableKindsOfFileAreDocuments) {
  struct Case {
    std::string name;
    bool document;
  };
  const Case cases[] = {
      {"kestod.log", true},    {"notes.TXT", true},      {"report.Json", true},
      {"events.jsonl", true},  {"config.toml", true},    {"kestod.exe", false},
      {"setup.cmd", false},    {"run.bat", false},       {"link.lnk", false},
      {"site.url", false},     {"script.ps1", false},    {"page.hta", false},
      {"noextension", false},  {"trailing.log.", false}, {"x.log:stream", false},
      {"x.exe::$DATA", false}, {"x.log.exe", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_document_name(c.name), c.document) << c.name;
  }
}

}  // namespace
}  // namespace pellix
