// The version resource of each shipped DLL, read the way Windows reads it
// for the file's properties: through version.dll, from dist/.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin_library.h"

namespace {

// Loads a file's version resource once, in the constructor, and answers all queries from that
// copy. A failed load is reported as a test failure and leaves the object empty, so callers check
// ok() before they ask for anything.
class VersionInfo {
public:
  explicit VersionInfo(const std::string &path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) {
      // ADD_FAILURE is used because the ASSERT macros cannot be used in a constructor.
      ADD_FAILURE() << path << " has no version resource (error "
                    << GetLastError() << ")";
      return;
    }
    data_.resize(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data_.data())) {
      ADD_FAILURE() << "cannot read the version resource of " << path;
      // The buffer already has its full size, so without this ok() would report success.
      data_.clear();
    }
  }

  bool ok() const { return !data_.empty(); }

  // The pointer leads into data_, so it is valid only as long as this object. It is null if the
  // block is missing or too short.
  const VS_FIXEDFILEINFO *Fixed() const {
    return static_cast<const VS_FIXEDFILEINFO *>(
        Query("\\", sizeof(VS_FIXEDFILEINFO)));
  }

  // The first language and code page the resource lists, as "040904B0".
  std::string Translation() const {
    const auto *pair = static_cast<const WORD *>(
        Query("\\VarFileInfo\\Translation", 2 * sizeof(WORD)));
    if (pair == nullptr)
      return "";
    char block[9];
    // The language comes first, then the code page: 0x0409 and 0x04B0 print as "040904B0", eight
    // digits that fill block with the closing zero.
    snprintf(block, sizeof block, "%04X%04X", pair[0], pair[1]);
    return block;
  }

  // The string of that name in the translation's block; "(none)" when the
  // resource has no such string.
  std::string String(const std::string &name) const {
    const auto *text = static_cast<const char *>(
        Query("\\StringFileInfo\\" + Translation() + "\\" + name, 1));
    return text ? text : "(none)";
  }

private:
  const void *Query(const std::string &path, UINT atLeast) const {
    void *value = nullptr;
    UINT length = 0;
    // The length is in characters for strings and in bytes for other blocks, and atLeast is given
    // in the same unit.
    if (!VerQueryValueA(data_.data(), path.c_str(), &value, &length) ||
        length < atLeast)
      return nullptr;
    return value;
  }

  std::vector<char> data_;
};

struct Plugin {
  const char *name;
  const char *description;
};

// GoogleTest finds this through the namespace of Plugin, so the two must stay together. Without it
// a failure would show the struct's raw bytes.
void PrintTo(const Plugin &plugin, std::ostream *out) { *out << plugin.name; }

class Win32Version : public testing::TestWithParam<Plugin> {};

TEST_P(Win32Version, FixedInfoCarriesTheProjectVersion) {
  const VersionInfo info(PluginPath(GetParam().name));
  ASSERT_TRUE(info.ok());
  const VS_FIXEDFILEINFO *fixed = info.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first. Version 1.2.3 becomes 0x00010002 here and 0x00030000 in the
  // lower half.
  const DWORD high = MAKELONG(PLG_VERSION_MINOR, PLG_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, PLG_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  // A release: no debug, pre-release or patched flag.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
}

TEST_P(Win32Version, StringsNameThePlugin) {
  const Plugin plugin = GetParam();
  const VersionInfo info(PluginPath(plugin.name));
  ASSERT_TRUE(info.ok());
  // U.S. English in Unicode, the block every Windows shows.
  EXPECT_EQ(info.Translation(), "040904B0");
  const std::string file = std::string(plugin.name) + ".plg";
  const struct {
    const char *field;
    std::string value;
  } strings[] = {
      {"FileDescription", plugin.description},
      {"FileVersion", PLG_VERSION},
      {"ProductVersion", PLG_VERSION},
      {"InternalName", plugin.name},
      {"OriginalFilename", file},
      {"ProductName", "Link-resolver plug-ins for Brannock"},
  };
  // A missing string reads as "(none)", so it fails with its field's name and the rest are still
  // checked.
  for (const auto &s : strings)
    EXPECT_EQ(info.String(s.field), s.value) << s.field;
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Win32Version,
    testing::Values(Plugin{"TessivoLink", "Link resolver for Tessivo"},
                    Plugin{"KalvoraLink", "Link resolver for Kalvora"},
                    Plugin{"DurmelleLink", "Link resolver for Durmelle"}),
    [](const testing::TestParamInfo<Plugin> &info) {
      // The name becomes part of the test's name, so it must be unique and hold only letters,
      // digits or underscores.
      return std::string(info.param.name);
    });

} // namespace
