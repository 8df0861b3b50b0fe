#include "util/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

// Ignoring a result does not compile in any file that includes result.hpp:
//   util::Status f();  ...  f();   // error: ignoring return value [-Werror=unused-result]
// Only `(void)f();` drops one, and says so where it does.

namespace {

util::Result<std::string> name(bool good) {
  if (!good) return util::fail("no name");
  return "a name";  // a value, though an error is text too
}

util::Status check(int n) {
  if (n < 0) return util::fail("negative: " + std::to_string(n));
  return {};
}

util::Result<int> twice(int n) {
  auto st = check(n);
  if (!st) return util::fail(st.error());
  return 2 * n;
}

}  // namespace

TEST(Result, ValueOrErrorNeverBoth) {
  auto good = name(true);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(*good, "a name");
  EXPECT_EQ(good->size(), 6u);
  EXPECT_EQ(good.error(), "");

  auto bad = name(false);
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), "no name");
  EXPECT_EQ(bad.value_or("fallback"), "fallback");
  EXPECT_THROW((void)bad.value(), std::logic_error);
}

TEST(Result, StatusAndPassingAnErrorOn) {
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(1).error(), "");
  EXPECT_EQ(check(-2).error(), "negative: -2");

  EXPECT_EQ(*twice(4), 8);
  auto r = twice(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "negative: -1");
  EXPECT_EQ(util::errorOf(r).text, "negative: -1");
}

TEST(Result, HoldsMoveOnlyAndOptionalValues) {
  util::Result<std::unique_ptr<int>> p = std::make_unique<int>(7);
  ASSERT_TRUE(p);
  std::unique_ptr<int> owned = std::move(p).value();
  EXPECT_EQ(*owned, 7);

  // An empty optional is a successful "nothing there", not an error.
  util::Result<std::optional<int>> none = std::nullopt;
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}
