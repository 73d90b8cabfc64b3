/*
 * Runs the embedding tool as a separate process on small page folders written to a temporary
 * directory, and judges it by exit status and by the source file it generates. One test checks
 * which script's hash ends up in the output, the other that an incomplete page is refused. Both go
 * through run_tool(), which expects the page under "page" and names "out.cpp" beside it as the
 * output.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <string>

#include "testing/temp_dir.h"
#include "web/context/script_hash.h"

namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

// Arguments are the page folder, the icon and the output file, each in single quotes so that the
// shell keeps a path with spaces whole. Error output is discarded, as the refusal cases are
// expected to fail; callers only compare the result with 0.
int run_tool(const TempDir& dir) {
    const std::string command = std::string("'") + SORVENDA_EMBED_TOOL + "' '" +
                                (dir / "page").string() + "' '" + SORVENDA_TEST_ICON + "' '" +
                                (dir / "out.cpp").string() + "' 2>/dev/null";
    return std::system(command.c_str());
}

// a.js comes first by name, but the document loads b.js. Picking the first script would put the
// wrong hash into the output, so the test wants the hash of b.js present and that of a.js absent.
TEST(EmbedTool, HashesTheScriptTheDocumentLoadsWhenThereAreSeveral) {
    TempDir dir;
    std::filesystem::create_directories(dir / "page/assets");
    write_file_bytes(dir / "page/index.html",
                     R"(<script type="module" crossorigin src="/assets/b.js"></script>)");
    write_file_bytes(dir / "page/assets/a.js", "import './b.js';");
    write_file_bytes(dir / "page/assets/b.js", "console.log('b');");
    ASSERT_EQ(run_tool(dir), 0);
    const std::string generated = read_file_bytes(dir / "out.cpp");
    EXPECT_NE(generated.find(sha256_source_expression("console.log('b');")), std::string::npos);
    EXPECT_EQ(generated.find(sha256_source_expression("import './b.js';")), std::string::npos);
}

TEST(EmbedTool, RefusesAPageItCannotServe) {
    const struct {
        const char* name;
        const char* index_html;  // nullptr: none
        const char* script;      // nullptr: none
    } cases[] = {
        {"no document", nullptr, "1;"},
        {"no script", "<title>x</title>", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh directory for each case, so that no page file or output of the previous one can
        // affect the result.
        TempDir dir;
        std::filesystem::create_directories(dir / "page/assets");
        if (c.index_html) {
            write_file_bytes(dir / "page/index.html", c.index_html);
        }
        if (c.script) {
            write_file_bytes(dir / "page/assets/index.js", c.script);
        }
        EXPECT_NE(run_tool(dir), 0) << c.name;
        // A refused page must leave no source file behind that a build could pick up.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp")) << c.name;
    }
}

}  // namespace
