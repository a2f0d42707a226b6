#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>

namespace base {
namespace {

// An error is tested with ok() only: `if (err)` must not compile, since a
// Result's bool means the opposite.
static_assert(!std::is_constructible_v<bool, Error>);

const Error kErrBusy = Error::New("busy");

struct StatusPayload {
  int status;
};

TEST(ErrorTest, WrappingKeepsIdentityAndPayloadThroughTwoLevels) {
  Error inner = Error::WithPayload(StatusPayload{503}, "world store: 503", kErrBusy);
  Error outer = Wrapf(Wrap(inner, "save"), "world %s", Quote("a b").c_str());
  EXPECT_EQ(outer.text(), "world \"a b\": save: world store: 503");
  EXPECT_TRUE(outer.Is(kErrBusy));
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(outer.Is(Error::New("busy")));  // same text, different error
  ASSERT_NE(outer.As<StatusPayload>(), nullptr);
  EXPECT_EQ(outer.As<StatusPayload>()->status, 503);
  EXPECT_EQ(outer.As<int>(), nullptr);
}

TEST(ErrorTest, NoErrorPassesThroughWrap) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_TRUE(Wrap(none, "subject").ok());
  EXPECT_EQ(none.text(), "");
  EXPECT_FALSE(none.Is(kErrBusy));
}

TEST(ErrorTest, OSErrorNumbersAreFoundThroughTheChain) {
  Error e = Wrap(Error::FromErrno("open /x", ENOENT), "read settings");
  EXPECT_EQ(e.text(), "read settings: open /x: No such file or directory");
  EXPECT_TRUE(e.IsNotExist());
  EXPECT_FALSE(e.IsNoSpace());
  EXPECT_TRUE(Error::FromErrno("write", ENOSPC).IsNoSpace());
  EXPECT_TRUE(Error::FromErrno("open", EACCES).IsPermission());
  EXPECT_TRUE(Error::FromErrno("mkdir", EEXIST).IsExist());
}

TEST(ErrorTest, ShownTextIsFoundUnderWrapping) {
  Error e = Wrap(Error::Shown("Check the internet, then try again."), "claim");
  ASSERT_NE(e.ShownText(), nullptr);
  EXPECT_EQ(*e.ShownText(), "Check the internet, then try again.");
  EXPECT_EQ(Error::New("x").ShownText(), nullptr);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2) return Fail(Errorf("odd number %d", n));
    return n / 2;
  };
  EXPECT_EQ(*half(4), 2);
  EXPECT_EQ(half(3).error().text(), "odd number 3");
}

TEST(FormatTest, QuoteEscapesWhatIsNotPrintable) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nline", R"("tab\there\nline")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(FormatTest, SprintfAndClip) {
  EXPECT_EQ(Sprintf("%s=%d", "n", 42), "n=42");
  std::string big(1000, 'x');
  EXPECT_EQ(Sprintf("%s!", big.c_str()).size(), 1001u);
  EXPECT_EQ(Clip("hello", 3), "hel");
  EXPECT_EQ(Clip("hi", 10), "hi");
}

Error failIf(bool fail) { return fail ? Error::New("no") : Error(); }
Result<int> numberIf(bool fail) { return fail ? Result<int>(Fail(Error::New("none"))) : 7; }

Error passError(bool fail) {
  RETURN_IF_ERROR(failIf(fail));
  return Error::New("reached");
}
Result<int> passToResult(bool fail) {
  RETURN_IF_ERROR(failIf(fail));
  ASSIGN_OR_RETURN(int n, numberIf(false));
  return n + 1;
}
Result<std::string> assignOrReturn(bool fail) {
  std::string s = "n=";
  ASSIGN_OR_RETURN(int n, numberIf(fail));
  return s + std::to_string(n);
}

TEST(ErrorTest, ReturnMacrosPassErrorsToErrorsAndResults) {
  EXPECT_EQ(passError(true).text(), "no");
  EXPECT_EQ(passError(false).text(), "reached");
  EXPECT_EQ(passToResult(true).error().text(), "no");
  EXPECT_EQ(passToResult(false).value(), 8);
  EXPECT_EQ(assignOrReturn(true).error().text(), "none");
  EXPECT_EQ(assignOrReturn(false).value(), "n=7");
  IGNORE_ERROR(failIf(true));
  IGNORE_ERROR(numberIf(true));
}

TEST(ErrorTest, JoinMatchesEitherPartAndPutsTheFirstOnTop) {
  const Error fixed = Error::New("the code ran out");
  Error driver = Error::WithPayload(StatusPayload{1}, "portablemc: error_auth_timed_out",
                                    Error::FromErrno("wait", ETIMEDOUT));
  Error joined = Wrap(Error::Join(fixed, driver), "sign-in");
  EXPECT_EQ(joined.text(), "sign-in: the code ran out\nportablemc: error_auth_timed_out");
  EXPECT_TRUE(joined.Is(fixed));
  EXPECT_TRUE(joined.Is(driver));
  EXPECT_FALSE(joined.Is(kErrBusy));
  ASSERT_NE(joined.As<StatusPayload>(), nullptr);
  EXPECT_EQ(joined.As<StatusPayload>()->status, 1);
  EXPECT_EQ(joined.Errno(), ETIMEDOUT);

  // The first part's payload wins over the second's.
  Error both = Error::Join(Error::WithPayload(StatusPayload{2}, "a"), driver);
  EXPECT_EQ(both.As<StatusPayload>()->status, 2);

  // An empty part gives the other one as it is.
  EXPECT_EQ(Error::Join(Error(), fixed).text(), "the code ran out");
  EXPECT_TRUE(Error::Join(fixed, Error()).Is(fixed));
  EXPECT_TRUE(Error::Join(Error(), Error()).ok());
}

}  // namespace
}  // namespace base
