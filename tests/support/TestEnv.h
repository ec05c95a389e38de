// The environment and temporary folders as the tests change and make them, alike on every
// platform the suites run on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace zv::test {

// Tests change the environment only before they start threads.
inline void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): see above
#endif
}

inline void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes the variable there
#else
  ::unsetenv(name.c_str());                  // NOLINT(concurrency-mt-unsafe): see above
#endif
}

// A new empty folder below the system's temporary folder, named `prefix` and a random part;
// answered with a trailing separator.
inline std::string MakeTempFolder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = base / (prefix + std::to_string(random() % 1000000000));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) {
      std::string text = folder.string();
      return text + static_cast<char>(std::filesystem::path::preferred_separator);
    }
  }
  throw std::runtime_error("Cannot create a temporary folder in " + base.string());
}

}  // namespace zv::test
