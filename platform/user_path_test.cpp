// Paths given by a user or a client, resolved.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace zor::platform;

TEST(UserPath, Resolve) {
    const zor::testing::temp_dir scratch;
    const fs::path base_dir = fs::canonical(scratch.path());
    fs::create_directories(base_dir / "home" / "docs");
    fs::create_directories(base_dir / "real");
    fs::create_symlink(base_dir / "real", base_dir / "link");
    set_env("HOME", (base_dir / "home").string());
    const fs::path base = base_dir / "base";
    struct {
        const char* name;
        std::string input;
        fs::path expected;
    } cases[] = {
        {"home alone", "~", base_dir / "home"},
        {"below home", "~/docs/a.pdf", base_dir / "home" / "docs" / "a.pdf"},
        {"dot-dot below home", "~/docs/../b.pdf", base_dir / "home" / "b.pdf"},
        {"relative to the base", "in/./x.pdf", base / "in" / "x.pdf"},
        {"a user name is not expanded", "~bob/x", base / "~bob" / "x"},
        {"absolute with dot-dot", (base_dir / "real" / ".." / "home").string(), base_dir / "home"},
        {"link resolved", (base_dir / "link" / "new.pdf").string(), base_dir / "real" / "new.pdf"},
        {"trailing separator of a missing folder", "~/new/", base_dir / "home" / "new"},
        {"trailing separator of an existing folder", "~/docs/", base_dir / "home" / "docs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_user_path(c.input, base), c.expected);
    }
}
