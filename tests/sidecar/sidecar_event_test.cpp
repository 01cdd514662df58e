#include "sidecar/sidecar_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sidecar/line_splitter.h"

namespace pellix {
namespace {

std::vector<std::string> split(std::initializer_list<std::string_view> reads) {
  LineSplitter splitter;
  std::vector<std::string> pieces;
  for (std::string_view read : reads) splitter.feed(read, pieces);
  splitter.finish(pieces);
  return pieces;
}

TEST(LineSplitter, CutsAtLineFeedsAndLoneCarriageReturns) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split({"a\nb\n"}), (V{"a\n", "b\n"}));
  EXPECT_EQ(split({"a\r\nb"}), (V{"a\r\n", "b"}));
  EXPECT_EQ(split({"10%\r20%\r30%\rdone\n"}), (V{"10%\r", "20%\r", "30%\r", "done\n"}));
  EXPECT_EQ(split({"par", "tial", " line\n"}), (V{"partial line\n"}));
  EXPECT_EQ(split({"\n\n"}), (V{"\n", "\n"}));
  // A carriage return at the end of what was read so far ends the line; the line feed that
  // arrives later then ends an empty one.
  EXPECT_EQ(split({"a\r", "\nb"}), (V{"a\r", "\n", "b"}));
  EXPECT_EQ(split({"no end"}), (V{"no end"}));
  EXPECT_EQ(split({""}), V{});
}

TEST(SidecarEvent, PiecesLoseTheirLineEndsAndInvalidBytes) {
  EXPECT_EQ(output_piece_text("line\r\n"), "line");
  EXPECT_EQ(output_piece_text("line\n\r\n\r"), "line");
  EXPECT_EQ(output_piece_text("a\rb\n"), "a\rb");
  EXPECT_EQ(output_piece_text("\r\n"), "");
  EXPECT_EQ(output_piece_text("caf\xE9\n"), "caf\xEF\xBF\xBD");
}

TEST(SidecarEvent, MessagesAreCompactWithEventThenData) {
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Stdout, "say \"hi\"\\\t\x01", std::nullopt}),
            R"({"event":"stdout","data":"say \"hi\"\\\t\u0001"})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Stderr, "", std::nullopt}),
            R"({"event":"stderr","data":""})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Error, "broken pipe", std::nullopt}),
            R"({"event":"error","data":"broken pipe"})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Terminated, "", 7}),
            R"({"event":"terminated","data":{"code":7}})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Terminated, "", -1}),
            R"({"event":"terminated","data":{"code":-1}})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Terminated, "", std::nullopt}),
            R"({"event":"terminated","data":{"code":null}})");
}

TEST(SidecarEvent, EscapingMatchesAJsonReader) {
  std::string all;
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "\xE2\x80\xA6";
  const std::string message = sidecar_event_json({SidecarEventKind::Stdout, all, std::nullopt});
  EXPECT_EQ(nlohmann::json::parse(message)["data"], all);
}

}  // namespace
}  // namespace pellix
