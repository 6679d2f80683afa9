// The fixture of the tests that drive a built plug-in through the scripted
// host: a fresh library, a fresh script and a fresh work directory per test.
#ifndef PLG_TESTS_PLUGIN_TEST_H
#define PLG_TESTS_PLUGIN_TEST_H

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "plugin_library.h"
#include "scripted_host.h"
#include "temp_dir.h"

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override { scripted::Reset(); }
  void TearDown() override {
    plugin.reset();
    EXPECT_EQ(scripted::NullTexts, 0) << "the plug-in passed a null text";
  }

  // Loads the deliverable without initialising it.
  void Load(const std::string &name) {
    plugin = std::make_unique<PluginLibrary>(PluginPath(name));
    ASSERT_TRUE(plugin->ok());
  }

  // Loads and initialises it with the work directory, then forgets the
  // calls of initialisation so that the record holds one request's calls.
  void Start(const std::string &name, int32_t debug) {
    Load(name);
    plugin->Init(debug, work.path().c_str());
    scripted::Calls.clear();
  }

  void Resolve(const std::string &link) { plugin->GetDirectLink(link.c_str()); }

  std::unique_ptr<PluginLibrary> plugin;
  TempDir work;
};

#endif
