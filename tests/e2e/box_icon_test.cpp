// The driver's reading of a box's icon, on boxes whose icon is known: the
// cases that expect the companion's error icon prove something only if a
// wrong icon, or none, reads as such.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "scenario.h"

namespace e2e {
namespace {

// Another text than the reference boxes' gives the box another size, and its
// icon another place on the screen.
constexpr wchar_t kText[] = L"A box of another size than the references,\nwith a text of two lines.";

struct ShownIconCase {
  const char* name;
  const wchar_t* fixtureIcon;
  BoxIcon expected;
};

void PrintTo(const ShownIconCase& row, std::ostream* out) { *out << row.name; }

class BoxIconReading : public ::testing::TestWithParam<ShownIconCase> {};

TEST_P(BoxIconReading, NamesTheIconTheBoxShows) {
  const ShownIconCase& row = GetParam();
  FixtureBox shown(row.fixtureIcon, kText);
  ASSERT_NE(shown.Window(), nullptr);
  std::optional<MessageBoxView> box = FindMessageBox(shown.ProcessId());
  ASSERT_TRUE(box.has_value()) << "the box went";
  EXPECT_EQ(box->text, kText);
  EXPECT_EQ(box->icon, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    StandardIcons, BoxIconReading,
    ::testing::Values(ShownIconCase{"Error", L"error", BoxIcon::Error},
                      ShownIconCase{"Warning", L"warning", BoxIcon::Warning},
                      ShownIconCase{"Information", L"information", BoxIcon::Information},
                      ShownIconCase{"Question", L"question", BoxIcon::Question},
                      ShownIconCase{"NoIcon", L"none", BoxIcon::None}),
    [](const ::testing::TestParamInfo<ShownIconCase>& info) { return std::string(info.param.name); });

// The check every error-box case makes fails on a box with the warning icon,
// and says what it read.
TEST(BoxIconCheck, FailsOnAWarningWhereTheErrorIconIsExpected) {
  FixtureBox shown(L"warning", kText);
  ASSERT_NE(shown.Window(), nullptr);
  std::optional<MessageBoxView> box = FindMessageBox(shown.ProcessId());
  ASSERT_TRUE(box.has_value()) << "the box went";
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(box->icon, BoxIcon::Error), "Which is: warning (distances error ");
}

}  // namespace
}  // namespace e2e
