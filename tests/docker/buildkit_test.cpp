/*
 * Builds progress messages by hand, feeds them through the decoder and the renderer, and compares
 * the resulting text or error exactly. The small encoders at the top produce protobuf bytes, and
 * trace() wraps those in the JSON lines of a build stream. Single messages go straight to
 * decodeStatusResponse, while whole streams go to renderBuildKitAll and, one byte at a time, to a
 * BuildKitRenderer. Two captured streams check the same path on real engine output, and a last
 * test covers how the DOCKER_BUILDKIT value is parsed.
 */
#include "docker/buildkit.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "util/base64.hpp"

namespace docker {
namespace {

// Protobuf wire-format pieces for hand-made messages.
std::string varint(uint64_t v) {
  // Seven bits go out per byte, lowest first, with the high bit set on all bytes but the last. For
  // 300 the first byte is 0x2c | 0x80 = 0xac and the second is 0x02. The do-while matters for
  // zero, which still needs one byte.
  std::string out;
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    // v is already shifted here, so it tells whether another byte follows.
    out += static_cast<char>(v ? b | 0x80 : b);
  } while (v);
  return out;
}
// The key is the field number shifted left by three, with wire type 0 in the low bits: num(4, 1)
// gives 0x20 0x01.
std::string num(uint32_t field, uint64_t v) { return varint(uint64_t{field} << 3) + varint(v); }
// Wire type 2 means a byte count and then the bytes. The result is a plain string, so calls nest
// to build messages inside messages: len(1, "ab") gives 0x0a 0x02 'a' 'b'.
std::string len(uint32_t field, const std::string& bytes) {
  return varint((uint64_t{field} << 3) | 2) + varint(bytes.size()) + bytes;
}
std::string ts(int64_t s, int32_t n) { return num(1, static_cast<uint64_t>(s)) + num(2, static_cast<uint32_t>(n)); }

// A vertex update (StatusResponse field 1).
std::string vertex(const std::string& digest, const std::string& name, std::optional<double> started = {},
                   std::optional<double> completed = {}, bool cached = false, const std::string& error = "") {
  std::string v = len(1, digest) + len(3, name);
  // Splits a time into whole seconds and nanoseconds, so 100.25 becomes 100 and 250000000. The
  // added 0.5 rounds, because the cast alone would cut off the fraction.
  auto at = [](double t) { return ts(static_cast<int64_t>(t), static_cast<int32_t>((t - int64_t(t)) * 1e9 + 0.5)); };
  if (cached) v += num(4, 1);
  // An absent time leaves its field out altogether instead of sending zero, since 0.0 is a real
  // start time in several cases below. A vertex without a start stands for a step that has not
  // begun.
  if (started) v += len(5, at(*started));
  if (completed) v += len(6, at(*completed));
  if (!error.empty()) v += len(7, error);
  return len(1, v);
}
// Only the stderr text in the cases below passes stream 2. A message need not end in a newline,
// which lets the cases split one line over several messages.
std::string log(const std::string& digest, double at, const std::string& msg, int stream = 1) {
  return len(3, len(1, digest) + len(2, ts(int64_t(at), int32_t((at - int64_t(at)) * 1e9 + 0.5))) + num(3, stream) +
                    len(4, msg));
}
std::string status(const std::string& digest, const std::string& id, int64_t current, int64_t total,
                   std::optional<double> started = {}, std::optional<double> completed = {}) {
  // current and total are written even when zero; the expected text then shows no size for that
  // sub-task.
  std::string s = len(1, id) + len(2, digest) + num(4, current) + num(5, total);
  if (started) s += len(7, ts(int64_t(*started), int32_t((*started - int64_t(*started)) * 1e9 + 0.5)));
  // Rounding is needed here: 10.7 - 10 is slightly below 0.7 in binary, so plain truncation would
  // give 699999999 nanoseconds instead of 700000000.
  if (completed) s += len(8, ts(int64_t(*completed), int32_t((*completed - int64_t(*completed)) * 1e9 + 0.5)));
  return len(2, s);
}
// pb may be several encoded updates joined together. Joined top-level fields still form one valid
// message, so trace(vertex(...) + log(...)) is a single update carrying both.
std::string trace(const std::string& pb) {
  return "{\"id\":\"moby.buildkit.trace\",\"aux\":\"" + util::base64Encode(pb) + "\"}\n";
}
// Ends the streams that are meant to succeed in BuildKit mode, because a stream without an image
// ID is reported as an error. It must stay above kRenderCases: both are initialized at run time in
// order of definition, and the table copies this string.
const std::string kImage = "{\"id\":\"moby.image.id\",\"aux\":{\"ID\":\"sha256:feed\"}}\n";

// A file that cannot be opened yields an empty string, so a wrong data path shows up as a failed
// text comparison in the caller.
std::string readData(const char* name) {
  std::ifstream in(std::string(TARNWICK_TEST_DATA) + "/docker/data/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The last status comes after the unknown fields on purpose: if one of them were skipped by the
// wrong number of bytes, that status would be lost or garbled.
TEST(StatusResponseTest, DecodesEveryFieldAndSkipsUnknownOnes) {
  std::string pb =
      len(1, len(1, "sha256:a") + len(2, "sha256:in1") + len(2, "sha256:in2") + len(3, "[1/2] RUN x") + num(4, 1) +
                 len(5, ts(100, 5)) + len(6, ts(102, 7)) + len(7, "boom") + len(8, len(1, "group")) + num(99, 3)) +
      len(2, len(1, "exporting layers") + len(2, "sha256:a") + len(3, "n") + num(4, 10) + num(5, 20) +
                 len(6, ts(1, 0)) + len(7, ts(2, 0)) + len(8, ts(3, 0))) +
      len(3, len(1, "sha256:a") + len(2, ts(101, 0)) + num(3, 2) + len(4, std::string("out\0put\n", 8))) +
      len(4, len(1, "sha256:a") + num(2, 1) + len(3, "short") + len(4, "d1") + len(4, "d2") + len(5, "http://u")) +
      // Unknown top-level fields of every wire type, and a negative int64.
      num(12, 1) + varint((13 << 3) | 1) + std::string(8, 'x') + varint((14 << 3) | 5) + std::string(4, 'y') +
      len(15, "zz") + len(2, num(4, static_cast<uint64_t>(int64_t{-2})));
  auto r = decodeStatusResponse(pb);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->vertexes.size(), 1u);
  const auto& v = r->vertexes[0];
  EXPECT_EQ(v.digest, "sha256:a");
  EXPECT_EQ(v.inputs, (std::vector<std::string>{"sha256:in1", "sha256:in2"}));
  EXPECT_EQ(v.name, "[1/2] RUN x");
  EXPECT_TRUE(v.cached);
  EXPECT_TRUE(v.started.set);
  EXPECT_EQ(v.started.seconds, 100);
  EXPECT_EQ(v.started.nanos, 5);
  EXPECT_EQ(v.completed.seconds, 102);
  EXPECT_EQ(v.error, "boom");
  // The second status holds nothing but its current value. -2 travels as its 64-bit two's
  // complement pattern, a ten-byte varint, and has to come back signed.
  ASSERT_EQ(r->statuses.size(), 2u);
  EXPECT_EQ(r->statuses[0].id, "exporting layers");
  EXPECT_EQ(r->statuses[0].name, "n");
  EXPECT_EQ(r->statuses[0].current, 10);
  EXPECT_EQ(r->statuses[0].total, 20);
  EXPECT_EQ(r->statuses[0].completed.seconds, 3);
  EXPECT_EQ(r->statuses[1].current, -2);
  ASSERT_EQ(r->logs.size(), 1u);
  EXPECT_EQ(r->logs[0].stream, 2);
  // The explicit length of 8 keeps the zero byte inside the text; built from the literal alone,
  // the string would end after "out".
  EXPECT_EQ(r->logs[0].msg, std::string("out\0put\n", 8));
  ASSERT_EQ(r->warnings.size(), 1u);
  EXPECT_EQ(r->warnings[0].shortText, "short");
  EXPECT_EQ(r->warnings[0].detail, (std::vector<std::string>{"d1", "d2"}));
  EXPECT_EQ(r->warnings[0].url, "http://u");
  EXPECT_EQ(v.completed.nanos, 7);
}

TEST(StatusResponseTest, RefusesMalformedBytes) {
  // Each input breaks one rule of the wire format and must give its own error text. The nested
  // cases show that an error inside a vertex or timestamp reaches the caller unchanged: a
  // timestamp cut after its key still says "truncated varint".
  struct Case {
    const char* name;
    // Inputs that contain a zero byte need the explicit length. Some literals are split in two
    // because a hex escape takes in all hex digits that follow, so "\x05ab" would not be a 5
    // followed by "ab".
    std::string bytes;
    const char* error;
  } cases[] = {
      {"truncated varint", std::string("\x48\x80", 2), "truncated varint"},
      {"overlong varint", "\x48" + std::string(10, '\xff') + "\x01", "varint longer than 10 bytes"},
      {"length past the end",
       std::string("\x0a\x05"
                   "ab",
                   4),
       "length beyond the end of the message"},
      {"field number zero", std::string("\x02\x00", 2), "invalid field number"},
      {"group wire type", std::string("\x4b", 1), "unsupported wire type 3"},
      {"group wire type inside a vertex", len(1, "\x4b"), "unsupported wire type 3"},
      {"fixed64 cut short",
       std::string("\x61"
                   "abc",
                   4),
       "fixed-size field beyond the end of the message"},
      {"text sent as varint", len(1, num(3, 5)), "wrong wire type for a length-delimited field"},
      {"bool sent as bytes", len(1, len(4, "x")), "wrong wire type for a varint field"},
      {"broken timestamp", len(1, len(5, std::string("\x08", 1))), "truncated varint"},
      {"vertex list as varint", num(1, 1), "wrong wire type for a length-delimited field"},
  };
  for (const auto& c : cases) {
    auto r = decodeStatusResponse(c.bytes);
    EXPECT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  EXPECT_TRUE(decodeStatusResponse("").ok());  // an empty update is valid
}

struct RenderCase {
  const char* name;
  std::string stream;
  // Text expected up to the end or the failure. A stream that breaks off halfway still has to show
  // what was rendered before, as "broken_json" does with "#1 step".
  std::string output;
  std::optional<std::string> error;
};
// GoogleTest finds this by argument lookup and uses it to print a failing parameter, which would
// otherwise appear as raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class BuildKitRenderTable : public ::testing::TestWithParam<RenderCase> {};

// Feeding single bytes puts a chunk boundary at every possible place, including inside JSON
// escapes and base64 text. Error and output must match those of the whole stream.
TEST_P(BuildKitRenderTable, RendersWholeAndByteByByte) {
  const auto& c = GetParam();
  std::string out, id;
  EXPECT_EQ(renderBuildKitAll(c.stream, &out, &id), c.error);
  EXPECT_EQ(out, c.output);

  std::string out2;
  // The callback holds out2 by reference, so out2 is declared first and outlives the renderer.
  BuildKitRenderer r([&](std::string_view s) { out2.append(s); }, false);
  for (size_t i = 0; i < c.stream.size(); ++i)
    if (!r.feed(std::string_view(c.stream).substr(i, 1))) break;
  // finish() still runs after feed() has refused a byte, and its error goes first. The missing
  // image counts only if there is none: "broken_json" has no image either, yet expects "unexpected
  // EOF".
  auto err = r.finish();
  if (!err) err = r.missingImage();
  EXPECT_EQ(err, c.error);
  EXPECT_EQ(out2, c.output);
}

// Times count from the start of the step, and a line takes the time of the message that completes
// it: "hel" at 100.25 and "lo\n" at 100.5 in a step started at 100.0 give "0.500 hello". Text that
// never gets its newline is shown without a time. Numbers are given when a step is first shown,
// not when it is first announced, so d2 becomes #1 in the second case although d1 came earlier. A
// switch to another step prints a blank line and the title again.
const RenderCase kRenderCases[] = {
    {"step_with_output_split_across_messages",
     trace(vertex("d1", "[1/2] RUN make", 100.0)) + trace(log("d1", 100.25, "hel")) +
         trace(log("d1", 100.5, "lo\nsecond\nthi")) +
         trace(log("d1", 101.0, "rd\n") + log("d1", 101.25, "on stderr\n", 2)) +
         trace(vertex("d1", "[1/2] RUN make", 100.0, 101.5)) + kImage + "{\"stream\":\"Successfully tagged a:1\\n\"}\n",
     "#1 [1/2] RUN make\n#1 0.500 hello\n#1 0.500 second\n#1 1.000 third\n#1 1.250 on stderr\n#1 DONE 1.5s\n\n"
     "Successfully tagged a:1\n",
     std::nullopt},
    {"cached_and_not_started_steps_are_numbered_when_shown",
     trace(vertex("d1", "[internal] load metadata") + vertex("d2", "[1/2] FROM base")) +
         trace(vertex("d2", "[1/2] FROM base", 5.0, 5.0, true)) + trace(vertex("d1", "[internal] load metadata", 4.0)) +
         kImage,
     "#1 [1/2] FROM base\n#1 CACHED\n\n#2 [internal] load metadata\n", std::nullopt},
    {"interleaved_steps_repeat_their_title",
     trace(vertex("a", "[x 1/1] RUN a", 0.0) + vertex("b", "[y 1/1] RUN b", 0.0)) + trace(log("a", 1.0, "from a\n")) +
         trace(log("b", 2.0, "from b\n")) + trace(vertex("a", "[x 1/1] RUN a", 0.0, 3.0)) + kImage,
     "#1 [x 1/1] RUN a\n\n#2 [y 1/1] RUN b\n\n#1 [x 1/1] RUN a\n#1 1.000 from a\n\n"
     "#2 [y 1/1] RUN b\n#2 2.000 from b\n\n#1 [x 1/1] RUN a\n#1 DONE 3.0s\n",
     std::nullopt},
    {"sub_tasks_with_sizes_once_when_started_and_once_when_done",
     trace(vertex("e", "exporting to image", 10.0) + status("e", "exporting layers", 0, 0, 10.0)) +
         trace(status("e", "exporting layers", 0, 0, 10.0)) +
         trace(status("e", "exporting layers", 0, 0, 10.0, 10.7) +
               status("e", "sending tarball", 1500, 3000, 10.0, 10.02)) +
         trace(status("e", "transferring context:", 245, 0, 10.0, 10.0) +
               vertex("e", "exporting to image", 10.0, 11.0)) +
         kImage,
     "#1 exporting to image\n#1 exporting layers\n#1 exporting layers 0.7s done\n#1 sending tarball 1.5kB / 3kB done\n"
     "#1 transferring context: 245B done\n#1 DONE 1.0s\n",
     std::nullopt},
    {"failed_step_shows_its_error_then_ends",
     trace(vertex("f", "[2/2] RUN false", 0.0)) + trace(log("f", 0.1, "no newline")) +
         trace(vertex("f", "[2/2] RUN false", 0.0, 0.2, false, "exit code: 1")) +
         "{\"errorDetail\":{\"message\":\"exit code: 1\"},\"error\":\"exit code: 1\"}\n" + kImage,
     "#1 [2/2] RUN false\n#1 no newline\n#1 ERROR: exit code: 1\n\n", std::string("exit code: 1")},
    {"warnings_and_unknown_steps", trace(len(4, len(1, "w") + len(3, "deprecated") + len(4, "use the other"))) + kImage,
     "#1\n#1 WARN: deprecated\n#1 use the other\n", std::nullopt},
    {"output_cut_off_at_the_end_is_still_shown",
     trace(vertex("g", "[1/1] RUN x", 0.0)) + trace(log("g", 0.5, "tail")) + kImage, "#1 [1/1] RUN x\n#1 tail\n",
     std::nullopt},
    {"endless_line_is_shown_in_pieces",
     trace(vertex("l", "[1/1] RUN bar", 0.0)) + trace(log("l", 1.0, std::string(40000, 'x'))) +
         trace(log("l", 1.0, std::string(30000, 'y'))) + trace(log("l", 2.0, "tail\n")) + kImage,
     "#1 [1/1] RUN bar\n#1 " + std::string(40000, 'x') + std::string(30000, 'y') + "\n#1 2.000 tail\n", std::nullopt},
    {"no_image_id_is_an_error", trace(vertex("h", "step", 0.0, 1.0)), "#1 step\n#1 DONE 1.0s\n",
     std::string("the build ended without reporting an image ID")},
    {"legacy_stream_from_an_engine_without_buildkit",
     "{\"stream\":\"Step 1/1 : FROM x\\n\"}{\"aux\":{\"ID\":\"sha256:1\"}}{\"stream\":\"Successfully built 1\\n\"}",
     "Step 1/1 : FROM x\nSuccessfully built 1\n", std::nullopt},
    {"bad_base64", "{\"id\":\"moby.buildkit.trace\",\"aux\":\"!!\"}" + kImage, "",
     std::string("cannot decode BuildKit progress: illegal base64 data at input byte 0")},
    {"bad_protobuf", trace("\x4c") + kImage, "",
     std::string("cannot decode BuildKit progress: unsupported wire type 4")},
    {"trace_that_is_not_text", "{\"id\":\"moby.buildkit.trace\",\"aux\":{}}", "",
     std::string("cannot decode BuildKit progress: not a text")},
    {"broken_json", trace(vertex("i", "step", 0.0)) + "{\"stream\":", "#1 step\n", std::string("unexpected EOF")},
};

// The case name becomes part of the test name, so it has to be unique and may contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, BuildKitRenderTable, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams captured from Debian's docker.io 20.10 engine (POST /build?version=2).
TEST(BuildKitRendererTest, CapturedEngineStreams) {
  std::string out, id;
  EXPECT_EQ(renderBuildKitAll(readData("buildkit-success.jsonl"), &out, &id), std::nullopt);
  EXPECT_EQ(id, "sha256:522402d215bc58fc84e6d57b8f67dd5e46df6357da7671444f5637c3ddf15461");
  // Compares everything, blank lines and the final newline included. Output lines carry three
  // decimals, closing lines one: step 5 prints at 0.249 and ends with "DONE 0.3s".
  EXPECT_EQ(out, R"(#1 [internal] load remote build context
#1 DONE 0.0s

#2 copy /context /
#2 DONE 0.1s

#3 [internal] load metadata for docker.io/tarnwick-test/busybox:latest
#3 DONE 0.0s

#4 [stage-1 1/3] FROM docker.io/tarnwick-test/busybox:latest
#4 DONE 0.0s

#5 [stage-1 2/3] RUN --mount=type=cache,target=/cache echo "A=zz" && ls /cache && touch /cache/x
#5 0.249 A=zz
#5 DONE 0.3s

#6 [stage-1 3/3] RUN echo hello; echo err >&2
#6 0.339 hello
#6 0.339 err
#6 DONE 0.4s

#7 exporting to image
#7 exporting layers
#7 exporting layers 0.1s done
#7 writing image sha256:522402d215bc58fc84e6d57b8f67dd5e46df6357da7671444f5637c3ddf15461
#7 writing image sha256:522402d215bc58fc84e6d57b8f67dd5e46df6357da7671444f5637c3ddf15461 done
#7 naming to docker.io/library/bkexp:1
#7 naming to docker.io/library/bkexp:1 done
#7 DONE 0.1s

Successfully tagged bkexp:1
)");

  // Drops the first stream's text so that the next comparison concerns the second stream alone.
  out.clear();
  EXPECT_EQ(renderBuildKitAll(readData("buildkit-failed-step.jsonl"), &out, &id),
            "executor failed running [/bin/sh -c echo failing-now && exit 7]: exit code: 7");
  // The failing step ends with its ERROR line and gets no DONE line; the cached step shows neither
  // output nor duration.
  EXPECT_EQ(out, R"(#1 [internal] load remote build context
#1 DONE 0.0s

#2 copy /context /
#2 DONE 0.1s

#3 [internal] load metadata for docker.io/tarnwick-test/busybox:latest
#3 DONE 0.0s

#4 [1/3] FROM docker.io/tarnwick-test/busybox:latest
#4 DONE 0.0s

#5 [2/3] RUN echo one; sleep 0.2; echo two >&2
#5 CACHED

#6 [3/3] RUN echo failing-now && exit 7
#6 0.420 failing-now
#6 ERROR: executor failed running [/bin/sh -c echo failing-now && exit 7]: exit code: 7

)");
}

TEST(BuildKitEnvTest, ReadsTheVariableAsTheDockerCliDoes) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The fallback is the opposite of the expected value, so a parse error cannot pass as a match.
    // The loop below does the same with true.
    EXPECT_EQ(buildKitFromEnv(yes).value_or(false), true) << yes;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False", ""}) {
    EXPECT_EQ(buildKitFromEnv(no).value_or(true), false) << no;
  }
  // An unset variable counts as false, just like the empty string above.
  EXPECT_EQ(buildKitFromEnv(nullptr).value_or(true), false);
  // Mixed case other than "True", surrounding space and other numbers are errors, not false, and
  // the message quotes the value as given.
  for (const char* bad : {"yes", "tRue", " 1", "on", "2"}) {
    auto r = buildKitFromEnv(bad);
    EXPECT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("DOCKER_BUILDKIT environment variable expects boolean value: strconv.ParseBool: "
                                     "parsing \"") +
                             bad + "\": invalid syntax");
  }
}

}  // namespace
}  // namespace docker
