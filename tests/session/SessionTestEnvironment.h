#pragma once

#include <gtest/gtest.h>
#include <lzo/lzoconf.h>

#include <string>

#include "frame/EventLog.h"
#include "frame/Library.h"
#include "support/TempDir.h"

namespace session_test {

// What API_Init would set up, without its tick timer: time moves only when
// a test moves TimeoutCount. Each session test program registers one.
class LibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_TRUE(g_log.InitLog(m_dir.path().c_str()));
        PublishInnerVersion(PackVersion(kVersionText));
        ASSERT_EQ(lzo_init(), LZO_E_OK);
    }
    void TearDown() override { g_log.CloseLogfile(); }

  private:
    testing_support::TempDir m_dir;
};

inline std::string LogText() {
    return testing_support::ReadFile(g_log.FileName());
}

}  // namespace session_test
