/*
 * Tests LineSplitter, which buffers reads and cuts them into pieces. A piece ends at a line feed,
 * at a carriage return not followed by a line feed in the same read, or at a size cap that keeps
 * UTF-8 characters whole; finish flushes whatever has no line end yet. Also tests the event
 * helpers: output_piece_text strips trailing line ends and replaces invalid bytes, and
 * sidecar_event_json writes compact JSON with the event before the data.
 */
#include "sidecar/sidecar_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sidecar/line_splitter.h"

namespace pellix {
namespace {

// Feeds each string as one read, then calls finish so an unterminated tail becomes the last piece.
// An empty read gives no piece at all.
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
  // Progress output that redraws with carriage returns yields one piece per update, each keeping
  // its CR.
  EXPECT_EQ(split({"10%\r20%\r30%\rdone\n"}), (V{"10%\r", "20%\r", "30%\r", "done\n"}));
  // A line split across three reads is joined back into one piece.
  EXPECT_EQ(split({"par", "tial", " line\n"}), (V{"partial line\n"}));
  EXPECT_EQ(split({"\n\n"}), (V{"\n", "\n"}));
  // A carriage return at the end of what was read so far ends the line; the line feed that
  // arrives later then ends an empty one.
  EXPECT_EQ(split({"a\r", "\nb"}), (V{"a\r", "\n", "b"}));
  EXPECT_EQ(split({"no end"}), (V{"no end"}));
  EXPECT_EQ(split({""}), V{});
}

TEST(LineSplitter, CutsALineLongerThanTheCapIntoPiecesThatKeepCharactersWhole) {
  using V = std::vector<std::string>;
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::size_t cap;
    std::vector<std::string> reads;
    V pieces;
  } cases[] = {
      {4, {"abcdefghij\n"}, {"abcd", "efgh", "ij\n"}},
      {4, {"ab", "cd", "ef", "\n"}, {"abcd", "ef\n"}},
      {4, {"abcd\n"}, {"abcd\n"}},
      {4, {"abc\r\nd"}, {"abc\r\n", "d"}},
      // The character that straddles the cap moves whole to the next piece.
      {4, {"ab" + euro + "c\n"}, {"ab", euro + "c\n"}},
      {4, {"a" + euro + "bc"}, {"a" + euro, "bc"}},
      // Bytes that are no UTF-8 at all are cut where the cap falls.
      {4, {"\x80\x80\x80\x80\x80\n"}, {"\x80\x80\x80\x80", "\x80\n"}},
  };
  // Each case gets its own splitter with a cap of c.cap bytes. As the expected pieces show, the
  // line ending may carry a piece past the cap: "abcd\n" and "abc\r\n" each stay whole at cap 4.
  for (const Case& c : cases) {
    LineSplitter splitter(c.cap);
    V pieces;
    for (const std::string& read : c.reads) splitter.feed(read, pieces);
    splitter.finish(pieces);
    EXPECT_EQ(pieces, c.pieces) << "cap " << c.cap << ", first read " << c.reads.front();
  }
}

TEST(LineSplitter, OutputWithoutLineEndsLeavesInCappedPiecesAsItArrives) {
  LineSplitter splitter;
  std::vector<std::string> pieces;
  const std::string chunk(64 * 1024, 'x');
  std::size_t fed = 0;
  // Feeds 64 KiB chunks until more than two caps plus 100 bytes have arrived, so exactly two full
  // pieces are ready before finish.
  while (fed < 2 * kMaxLinePiece + 100) {
    splitter.feed(chunk, pieces);
    fed += chunk.size();
  }
  // Two full pieces left before the stream ended; the rest waits for its line end.
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].size(), kMaxLinePiece);
  EXPECT_EQ(pieces[1].size(), kMaxLinePiece);
  splitter.finish(pieces);
  ASSERT_EQ(pieces.size(), 3u);
  // finish emits the remainder, which is everything fed minus the two full caps.
  EXPECT_EQ(pieces[2].size(), fed - 2 * kMaxLinePiece);
}

TEST(SidecarEvent, PiecesLoseTheirLineEndsAndInvalidBytes) {
  EXPECT_EQ(output_piece_text("line\r\n"), "line");
  // Every trailing CR and LF is stripped, in any mix.
  EXPECT_EQ(output_piece_text("line\n\r\n\r"), "line");
  // A carriage return inside the text stays.
  EXPECT_EQ(output_piece_text("a\rb\n"), "a\rb");
  EXPECT_EQ(output_piece_text("\r\n"), "");
  // The lone byte 0xE9 is not valid UTF-8, so it becomes the replacement character.
  EXPECT_EQ(output_piece_text("caf\xE9\n"), "caf\xEF\xBF\xBD");
}

TEST(SidecarEvent, MessagesAreCompactWithEventThenData) {
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Stdout, "say \"hi\"\\\t\x01", std::nullopt}),
            R"({"event":"stdout","data":"say \"hi\"\\\t\u0001"})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Stderr, "", std::nullopt}),
            R"({"event":"stderr","data":""})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Error, "broken pipe", std::nullopt}),
            R"({"event":"error","data":"broken pipe"})");
  // Terminated carries its code inside an object. A negative code passes through, and no code
  // becomes null.
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Terminated, "", 7}),
            R"({"event":"terminated","data":{"code":7}})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Terminated, "", -1}),
            R"({"event":"terminated","data":{"code":-1}})");
  EXPECT_EQ(sidecar_event_json({SidecarEventKind::Terminated, "", std::nullopt}),
            R"({"event":"terminated","data":{"code":null}})");
}

TEST(SidecarEvent, EscapingMatchesAJsonReader) {
  std::string all;
  // Every ASCII byte but NUL, plus one multibyte character, must round-trip through nlohmann's
  // parser. This checks the hand-written escaping against a real JSON reader.
  for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
  all += "\xE2\x80\xA6";
  const std::string message = sidecar_event_json({SidecarEventKind::Stdout, all, std::nullopt});
  EXPECT_EQ(nlohmann::json::parse(message)["data"], all);
}

}  // namespace
}  // namespace pellix
