#pragma once

#include <string>

namespace testing_support {

// A fresh directory under the system temporary directory, removed with its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace testing_support
