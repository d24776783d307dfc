// Unit paths as a package names them are judged and used as the place they
// really are: "." and ".." resolved, never above the root.
#include "device/unit_path.h"

#include <gtest/gtest.h>

namespace zelfw {
namespace {

TEST(UnitPathTest, DotsAreResolvedAndNeverLeadAboveTheRoot) {
  const struct {
    const char* path;
    const char* normal;
  } cases[] = {
      {"\\HDD\\APP\\Unit.xml", "\\HDD\\APP\\Unit.xml"},  // nothing to resolve: as it is
      {"\\HDD\\\\APP\\a.txt", "\\HDD\\\\APP\\a.txt"},
      {"\\HDD\\APP\\..\\..\\..", "\\"},
      {"\\HDD\\APP\\..\\..\\..\\Windows\\a.dll", "\\Windows\\a.dll"},
      {"\\HDD\\.\\APP\\.\\a.txt", "\\HDD\\APP\\a.txt"},
      {"\\HDD\\APP\\..\\MAPS\\m.img", "\\HDD\\MAPS\\m.img"},
      {"\\HDD/APP/../x", "\\HDD\\x"},
      {"\\..", "\\"},
      {"HDD\\..\\x", "HDD\\..\\x"},  // relative: refused elsewhere, left as it is
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeUnitPath(c.path), c.normal) << c.path;
}

}  // namespace
}  // namespace zelfw
