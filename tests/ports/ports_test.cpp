/*
 * Checks the exact texts a WorkError shows to the user and in its debug form, and that a path is
 * refused when its bytes are not UTF-8.
 */
#include <gtest/gtest.h>

#include "ports/desktop.h"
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

TEST(RefusePathNotUnicode, OnlyANameThatIsNotUtf8IsRefused) {
    EXPECT_EQ(refuse_path_not_unicode(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(refuse_path_not_unicode(std::filesystem::path("/保存先/議事録.md")).value(),
              std::filesystem::path("/保存先/議事録.md"));
    // 0xff occurs nowhere in UTF-8, e4 bf is a three-byte character cut short by the slash, and c0
    // af is an overlong form of "/".
    for (const char* bad : {"/保存先\xff", "/a\xe4\xbf/b", "/\xc0\xaf"}) {
        auto refused = refuse_path_not_unicode(std::filesystem::path(bad));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().failed_text(),
                  "Invalid or incomplete multibyte or wide character (os error 84)");
    }
}

}  // namespace
}  // namespace sorvenda::ports
