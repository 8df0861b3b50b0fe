/*
 * Checks how a stream of JSON messages turns into terminal or plain text, and which error it ends
 * with. One table drives both the one-shot renderAll and a Renderer fed single bytes, so the two
 * ways in must agree on output and error. Separate tests take the parts the table leaves out: time
 * stamps, which depend on the process-wide TZ setting, the size limit inside MessageFramer, and
 * the text that progressBar and humanSize give for set numbers.
 */
#include "docker/jsonmessage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace docker {
namespace {

// An `error` of nullopt means the stream ends well; otherwise it is the exact text both renderers
// must report. `output` is what was rendered before that error.
struct MessageCase {
  const char* name;
  const char* stream;
  bool terminal;
  const char* output;
  std::optional<std::string> error;
};

// The case's name is enough in test listings.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class RenderTable : public ::testing::TestWithParam<MessageCase> {};

TEST_P(RenderTable, RendersWholeStreamAndByteByByte) {
  const auto& c = GetParam();
  std::string out;
  auto err = renderAll(c.stream, c.terminal, &out, 80);
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(err, c.error);

  // The same stream arriving one byte at a time renders the same.
  std::string out2;
  Renderer r([&](std::string_view s) { out2.append(s); }, c.terminal, 80);
  std::string_view s = c.stream;
  // A false from feed() stops the loop before the input is used up. finish() is called in either
  // case, because an error such as a cut-off message can't be known until the input ends.
  for (size_t i = 0; i < s.size(); ++i)
    if (!r.feed(s.substr(i, 1))) break;
  EXPECT_EQ(r.finish(), c.error);
  EXPECT_EQ(out2, c.output);
}

// In terminal mode each id keeps a line of its own. A new id adds a newline, goes up one line,
// clears it, writes, and goes back down. The later "Pushed" for a goes up two lines, as b's line
// lies below it, then down two. In plain mode a status with progress numbers prints nothing, while
// one with an empty progressDetail prints as usual.
const MessageCase kCases[] = {
    {"streams", "{\"stream\":\"Step 1/2 : FROM x\\n\"}\n{\"stream\":\" ---> abc\\n\"}", false,
     "Step 1/2 : FROM x\n ---> abc\n", std::nullopt},
    {"no_separators", "{\"stream\":\"a\"}{\"stream\":\"b\"} \r\n\t{\"stream\":\"c\"}", false, "abc", std::nullopt},
    {"braces_in_strings", "{\"stream\":\"{x}[\\\"}\\\\\"}{\"stream\":\"!\"}", false, "{x}[\"}\\!", std::nullopt},
    {"aux_skipped", "{\"aux\":{\"ID\":\"sha256:1\"}}{\"stream\":\"done\\n\"}", false, "done\n", std::nullopt},
    {"aux_null_is_absent", "{\"aux\":null,\"status\":\"s\"}", false, "s\n", std::nullopt},
    {"error_ends",
     "{\"stream\":\"before\\n\"}{\"errorDetail\":{\"message\":\"boom\"},\"error\":\"boom\"}"
     "{\"stream\":\"after\\n\"}",
     false, "before\n", std::string("boom")},
    {"error_member_only", "{\"error\":\"plain failure\"}", false, "", std::string("plain failure")},
    {"error_401", "{\"errorDetail\":{\"code\":401,\"message\":\"unauthorized: x\"},\"error\":\"unauthorized: x\"}",
     false, "", std::string("authentication is required")},
    {"status_id_from", "{\"status\":\"Pushed\",\"id\":\"abc\"}{\"status\":\"st\",\"from\":\"img\"}", false,
     "abc: Pushed\n(from img) st\n", std::nullopt},
    {"plain_mode_hides_bars",
     "{\"status\":\"Pushing\",\"id\":\"l1\",\"progressDetail\":{\"current\":5,\"total\":10},\"progress\":\"[=>]\"}"
     "{\"status\":\"Waiting\",\"id\":\"l1\",\"progressDetail\":{}}",
     false, "l1: Waiting\n", std::nullopt},
    {"plain_mode_progress_text", "{\"status\":\"Copying\",\"progress\":\"3 MB\"}", false, "Copying 3 MB", std::nullopt},
    {"terminal_progress_lines",
     "{\"status\":\"Waiting\",\"id\":\"a\",\"progressDetail\":{}}"
     "{\"status\":\"Waiting\",\"id\":\"b\",\"progressDetail\":{}}"
     "{\"status\":\"Pushed\",\"id\":\"a\",\"progressDetail\":{}}"
     "{\"status\":\"done\"}",
     true,
     "\n\x1b[1A\x1b[2K\ra: Waiting \r\x1b[1B"
     "\n\x1b[1A\x1b[2K\rb: Waiting \r\x1b[1B"
     "\x1b[2A\x1b[2K\ra: Pushed \r\x1b[2B"
     "done\n",
     std::nullopt},
    {"terminal_bar", "{\"status\":\"Pushing\",\"id\":\"x\",\"progressDetail\":{\"current\":1000,\"total\":2000}}", true,
     "\n\x1b[1A\x1b[2K\rx: Pushing      1kB/2kB\r\x1b[1B", std::nullopt},
    {"truncated", "{\"stream\":\"ok\"}{\"stream\":\"cut", false, "ok", std::string("unexpected EOF")},
    {"garbage", "{\"stream\":\"ok\"}not json", false, "ok",
     std::string("invalid character 'n' looking for the beginning of a message object")},
    {"wrong_type", "{\"stream\":5}", false, "", std::string("cannot decode number as the text member \"stream\"")},
    {"bad_literal", "{\"stream\":tru}", false, "", std::string("malformed JSON message")},
    {"not_an_object_inside", "[1,2]", false, "",
     std::string("invalid character '[' looking for the beginning of a message object")},
    {"empty", "", false, "", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Streams, RenderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RendererTest, TimeStampsInLocalTimeWithNineDigits) {
  const char* old = std::getenv("TZ");
  // Copied before setenv(), which may invalidate the pointer getenv() returned; afterwards `old`
  // serves just to tell unset from set.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  std::string out;
  // EXPECT rather than ASSERT, since leaving early would skip the restoring of TZ below. The first
  // message gives nanoseconds, the second whole seconds, which are padded with nine zeros.
  EXPECT_EQ(renderAll("{\"status\":\"create\",\"id\":\"c1\",\"timeNano\":1629574695515050031}"
                      "{\"status\":\"die\",\"time\":1629574696}",
                      false, &out),
            std::nullopt);
  EXPECT_EQ(out, "2021-08-21T19:38:15.515050031Z c1: create\n2021-08-21T19:38:16.000000000Z die\n");
  setenv("TZ", "Etc/GMT+5", 1);  // five hours west of Greenwich
  tzset();
  // 19:38:15 UTC less five hours is 14:38:15, and the offset is written out in place of Z.
  EXPECT_EQ(rfc3339NanoFixed(1629574695000000001), "2021-08-21T14:38:15.000000001-05:00");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(RendererTest, OversizedMessageEndsRendering) {
  MessageFramer f;
  // The opening text puts the message over the limit, and it has no closing quote or brace: the
  // framer must give up on size alone instead of waiting for the end.
  std::string big = "{\"stream\":\"" + std::string(MessageFramer::kMaxMessage, 'x');
  f.feed(big);
  std::string v, err;
  EXPECT_EQ(f.next(&v, &err), MessageFramer::Status::Error);
  EXPECT_NE(err.find("larger than"), std::string::npos);
}

TEST(ProgressBarTest, Texts) {
  Message m;
  m.hasProgress = true;
  EXPECT_EQ(progressBar(m, 200, 0), "");
  m.current = 1500;
  EXPECT_EQ(progressBar(m, 200, 0), "   1.5kB");
  m.total = 3000;
  EXPECT_EQ(progressBar(m, 200, 0), "[=========================>                         ]    1.5kB/3kB");
  // At 80 columns the bar is dropped and the sizes stay. The current size is padded on the left to
  // eight characters.
  EXPECT_EQ(progressBar(m, 80, 0), "   1.5kB/3kB");
  m.current = 4000;  // a wonky current hides the total
  EXPECT_EQ(progressBar(m, 80, 0), "     4kB");
  EXPECT_EQ(humanSize(999), "999B");
  EXPECT_EQ(humanSize(123456789), "123.5MB");
}

}  // namespace
}  // namespace docker
