// Wrong credentials for the cell database while the guard lives: the file's key and the
// server's password in the environment, both, so that a test of a refused open runs on either
// engine. The values before are put back at the end.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zv::test {

class TWrongCellCredentials {
public:
  static constexpr const char* kWrong = "not the key";

  TWrongCellCredentials() {
    for (TSaved& saved : saved_) {
      if (const char* value = std::getenv(saved.Name)) saved.Value = value;
      setenv(saved.Name, kWrong, 1);
    }
  }
  ~TWrongCellCredentials() {
    for (const TSaved& saved : saved_) {
      if (saved.Value)
        setenv(saved.Name, saved.Value->c_str(), 1);
      else
        unsetenv(saved.Name);
    }
  }
  TWrongCellCredentials(const TWrongCellCredentials&) = delete;
  TWrongCellCredentials& operator=(const TWrongCellCredentials&) = delete;

private:
  struct TSaved {
    const char* Name;
    std::optional<std::string> Value;
  };
  TSaved saved_[2] = {{"ZORVANE_CELL_DB_KEY", std::nullopt}, {"ZORVANE_PG_PASSWORD", std::nullopt}};
};

}  // namespace zv::test
