// A minimal indexer library for tests: its name and feature type come from the environment
// so one build can play a control plug-in, another kind of plug-in, or a nameless one.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" {

__attribute__((visibility("default"))) void PluginName(const char** name) {
  const char* v = std::getenv("ZV_TEST_PLUGIN_NAME");
  *name = v ? v : "Test Indexer";
}

__attribute__((visibility("default"))) void FeatureType(const char** type) {
  const char* v = std::getenv("ZV_TEST_FEATURE_TYPE");
  *type = v ? v : "Control";
}

__attribute__((visibility("default"))) void Initialize(const char* folder,
                                                       const char* cellDataFolder,
                                                       int32_t hostValue, int32_t reserved) {
  // Leaves what it was given where the test can read it.
  std::ofstream(std::string(cellDataFolder) + "indexer-init.txt") << folder << '\n'
                                                                  << hostValue << '\n'
                                                                  << reserved << '\n';
}
}
