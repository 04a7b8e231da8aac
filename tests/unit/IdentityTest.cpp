#include <gtest/gtest.h>

#include <string>

#include "shell/SysUtils.h"
#include "src/TVREL_Identity.h"

namespace {

// The resource's text: each of `texts` followed by a NUL, then `tail`.
std::wstring IdentityText(std::initializer_list<std::wstring> texts, const std::wstring& tail = std::wstring(1, L'\0')) {
  std::wstring text;
  for (const std::wstring& each : texts) text += each + L'\0';
  return text + tail;
}

const std::wstring kMainMutex = L"{BCE6B287-A703-445B-B36C-1B63CD16DC11}";
const std::wstring kCompanionMutex = L"{77AF8C50-C9A5-43DD-A595-8D0F4F57D334}";

TEST(IdentityTest, ReadsTheFiveTextsInOrder) {
  const std::wstring text =
      IdentityText({L"Snapper", kMainMutex, kCompanionMutex, L"Snapper Helfer – スナッパー", L"Snapper 𠮷"});
  const TProductIdentity identity = ParseProductIdentity(text.data(), text.size());
  EXPECT_STREQ(identity.BaseName, L"Snapper");
  EXPECT_EQ(identity.MainProgramMutex, kMainMutex);
  EXPECT_EQ(identity.CompanionMutex, kCompanionMutex);
  EXPECT_STREQ(identity.ApplicationTitle, L"Snapper Helfer – スナッパー");
  EXPECT_STREQ(identity.WindowCaption, L"Snapper 𠮷");
}

TEST(IdentityTest, TakesAMutexNameOfMaxPathCharacters) {
  const std::wstring longest(MAX_PATH, L'A');
  const std::wstring text = IdentityText({L"Snapper", kMainMutex, longest, L"Title", L"Caption"});
  EXPECT_EQ(ParseProductIdentity(text.data(), text.size()).CompanionMutex, longest);
}

struct Malformed {
  const char* what;
  std::wstring text;
};

class MalformedIdentityTest : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedIdentityTest, IsRefusedWithAReadErrorNamingTheFault) {
  const std::wstring& text = GetParam().text;
  try {
    ParseProductIdentity(text.data(), text.size());
    FAIL() << "accepted: " << GetParam().what;
  } catch (const Exception& e) {
    EXPECT_TRUE(e.InheritsFrom("EReadError"));
    EXPECT_EQ(e.Message().rfind(L"Invalid product identity: ", 0), 0u) << GetParam().what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedIdentityTest,
    testing::Values(
        Malformed{"nothing", L""},
        Malformed{"four texts", IdentityText({L"Snapper", kMainMutex, kCompanionMutex, L"Title"})},
        Malformed{"six texts", IdentityText({L"Snapper", kMainMutex, kCompanionMutex, L"Title", L"Caption", L"More"})},
        Malformed{"no closing NUL", IdentityText({L"Snapper", kMainMutex, kCompanionMutex, L"Title", L"Caption"}, L"")},
        Malformed{"a last text without its NUL", std::wstring(L"Snapper\0", 8) + kMainMutex},
        Malformed{"bytes after the end", IdentityText({L"Snapper", kMainMutex, kCompanionMutex, L"Title", L"Caption"},
                                                      std::wstring(2, L'\0'))},
        Malformed{"an empty title", IdentityText({L"Snapper", kMainMutex, kCompanionMutex, L"", L"Caption"})},
        Malformed{"an empty mutex name", IdentityText({L"Snapper", L"", kCompanionMutex, L"Title", L"Caption"})},
        Malformed{"a namespace in a mutex name",
                  IdentityText({L"Snapper", L"Global\\" + kMainMutex, kCompanionMutex, L"Title", L"Caption"})},
        Malformed{"a mutex name past MAX_PATH",
                  IdentityText({L"Snapper", kMainMutex, std::wstring(MAX_PATH + 1, L'A'), L"Title", L"Caption"})},
        Malformed{"one mutex name for both",
                  IdentityText({L"Snapper", kMainMutex, kMainMutex, L"Title", L"Caption"})}),
    [](const testing::TestParamInfo<Malformed>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST(IdentityTest, AProgramWithoutTheResourceHasNoIdentity) {
  try {
    LoadProductIdentity();
    FAIL() << "the test program has no identity resource";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.InheritsFrom("EResNotFound"));
    EXPECT_EQ(e.Message(), L"Resource IDENTITY not found");
  }
}

}  // namespace
