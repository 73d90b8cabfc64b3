#include <gtest/gtest.h>

#include "ports/work_error.h"

namespace sorvenda::ports {
namespace {

TEST(WorkError, DisplayAndDebugForms) {
    EXPECT_EQ(WorkError::not_ready().message(), "準備中です");
    EXPECT_EQ(WorkError::failed("").message(), "");
    EXPECT_EQ(WorkError::failed("録音できません").message(), "録音できません");
    EXPECT_EQ(WorkError::disk_full().message(), "空き容量が足りなくなりました");
    EXPECT_EQ(WorkError::cancelled().message(), "取り消されました");
    EXPECT_EQ(WorkError::not_ready().debug(), "NotReady");
    EXPECT_EQ(WorkError::failed("x").debug(), "Failed(\"x\")");
}

}  // namespace
}  // namespace sorvenda::ports
