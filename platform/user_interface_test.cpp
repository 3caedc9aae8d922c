// Opening a URL with the desktop's opener, or the fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace zor::platform;

namespace {

std::string read_if_present(const fs::path& p) { return fs::exists(p) ? zor::testing::read_file(p) : ""; }

}  // namespace

TEST(UserInterface, OpenUrlWithTheDesktopOpenerAndTheFallback) {
    const zor::testing::temp_dir scratch;
    const fs::path root = fs::canonical(scratch.path());
    const fs::path record = root / "opened";
    zor::testing::write_file(root / "opener", "#!/bin/sh\nprintf '%s|%s\\n' \"${0##*/}\" \"$*\" >> " +
                                                  record.string() + "\n");
    fs::permissions(root / "opener", fs::perms::owner_all);
    const std::string saved_path = get_env("PATH").value_or("/usr/bin:/bin");
    const std::string url = "http://127.0.0.1:9/?a=1&b=\"x y\"";
    auto wait_record = [&](const std::string& expected) {
        for (int i = 0; i < 500 && read_if_present(record) != expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_if_present(record), expected);
    };

    set_env("PATH", root.string());
    try {
        open_url(url);
        ADD_FAILURE() << "no xdg-open on PATH, yet open_url succeeded";
    } catch (const platform_error& e) {
        EXPECT_STREQ(e.what(), "cannot start xdg-open: No such file or directory");
    }
    set_env("BROWSER", "");
    EXPECT_THROW(open_url_fallback(url), platform_error);

    fs::create_symlink(root / "opener", root / "xdg-open");
    open_url(url);
    wait_record("xdg-open|" + url + "\n");
    fs::create_symlink(root / "opener", root / "x-www-browser");
    open_url_fallback(url);
    wait_record("xdg-open|" + url + "\nx-www-browser|" + url + "\n");
    set_env("PATH", saved_path);
}
