// The rewrites the JSON readers need, on a text held whole and on one that
// arrives in pieces: wherever the pieces are cut, the parser gets the same
// bytes.
#include "util/jsonInput.hpp"

#include <gtest/gtest.h>

namespace {

// The reference result: the three rewrites applied in place, one after the other, to the complete
// text. StreamRewriter has to match it byte for byte.
std::string whole(std::string text) {
  util::json::replaceLoneSurrogates(text);
  util::json::markFirstLateControl(text);
  util::json::shortenHugeNumbers(text, 0);
  return text;
}

// `piece` must be at least 1, or the loop never advances. The last push carries no text, only the
// end flag, so that whatever the rewriter still holds back comes out.
std::string streamed(const std::string& text, size_t piece, util::json::Marked* marked = nullptr) {
  util::json::StreamRewriter r;
  std::string out;
  for (size_t at = 0; at < text.size(); at += piece) r.push(std::string_view(text).substr(at, piece), false, &out);
  r.push({}, true, &out);
  if (marked) *marked = r.marked();
  return out;
}

TEST(StreamRewriter, GivesTheBytesOfTheWholeRewriteWhereverThePiecesAreCut) {
  // 400 digits are beyond the range of a double, which ends near 1.8e308.
  const std::string big(400, '7');
  const std::string texts[] = {
      R"({"a":[1,-2.5,3e+10,0],"b":"x\"y\\z"})",
      R"({"k\ud800x":1,"\ud83d\ude00":2,"\udc00":3,"2\ud800\u0041":4})",
      R"({"a":"\ud800\u12zz","b":"\ud800"})",  // bad hex after a high surrogate: the parser stops there
      R"({"n":1e400,"m":-)" + big + R"(,"f":0.5E-999,"s":")" + big + R"("})",
      R"({"n":"1e400 is text","m":[1e4000]})",
      "{\"late\":\"a\x1b\",\"again\":\"\x1f\"}",
      R"({"x":1.})",
      R"({"x":-)",
      R"([1e)",
      R"({"x":12)",
      R"("\)",
      "",
  };
  for (const auto& t : texts) {
    const std::string want = whole(t);
    // Runs from single bytes up to the whole text in one push, so every cut inside an escape or a
    // number is tried. The empty text still gets one round.
    for (size_t piece = 1; piece <= t.size() + 1; ++piece) {
      util::json::Marked m;
      ASSERT_EQ(streamed(t, piece, &m), want) << t << " in pieces of " << piece;
      // Only the first such byte is reported: in the "late" text that is 0x1b at offset 10, and
      // the 0x1f after it is ignored. Without one, find_first_of gives npos, and the offset must
      // be npos too.
      size_t late = t.find_first_of("\x1a\x1b\x1c\x1d\x1e\x1f");
      EXPECT_EQ(m.offset, late) << t;
      if (late != std::string::npos) {
        EXPECT_EQ(m.byte, t[late]);
      }
    }
  }
}

TEST(StreamRewriter, PassesOnANumberTooLongToHold) {
  // The limit is passed 3000 characters before the number ends, so with pieces of 1000 several
  // more arrive after the rewriter has given up holding it.
  const std::string number = "1" + std::string(util::json::StreamRewriter::kMaxHeldNumber + 3000, '0') + "e999";
  const std::string text = "[" + number + ",1e999]";
  std::string out = streamed(text, 1000);
  EXPECT_EQ(out.substr(0, number.size() + 2), "[" + number + ",") << "held no more than the limit";
  // The five characters of 1e999 become "1" and four spaces, so the length stays the same.
  EXPECT_EQ(out.substr(number.size() + 2), "1    ]") << "later numbers are shortened again";
}

}  // namespace
