#include "fonts/font_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "test_support.h"

namespace zor::engine {
namespace {

namespace fs = std::filesystem;

// FONTCONFIG_FILE set for the length of a scope (nullopt: unset).
class scoped_fontconfig {
public:
    explicit scoped_fontconfig(const std::optional<fs::path>& file) {
        if (const char* old = std::getenv("FONTCONFIG_FILE")) old_ = old;
        if (file) setenv("FONTCONFIG_FILE", file->c_str(), 1);
        else unsetenv("FONTCONFIG_FILE");
    }
    ~scoped_fontconfig() {
        if (old_) setenv("FONTCONFIG_FILE", old_->c_str(), 1);
        else unsetenv("FONTCONFIG_FILE");
    }

private:
    std::optional<std::string> old_;
};

TEST(FontSearch, AnInstalledHangulSansFaceAfterTheCandidates) {
    zor::testing::temp_dir dir;
    {
        scoped_fontconfig system(std::nullopt);
        // fonts-nanum, which the set-up installs, gives the sans-serif face fontconfig prefers.
        EXPECT_EQ(installed_hangul_sans_font(), fs::path("/usr/share/fonts/truetype/nanum/NanumGothic.ttf"));
    }
    {
        zor::testing::write_file(dir / "no-fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        scoped_fontconfig none(dir / "no-fonts.conf");
        EXPECT_EQ(installed_hangul_sans_font(), std::nullopt);
    }
    {
        // A machine whose only fonts have no Hangul: fontconfig still names a best match for
        // Korean, which must not be taken.
        fs::create_directories(dir / "latin");
        fs::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "latin" / "DejaVuSans.ttf");
        zor::testing::write_file(dir / "latin.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                                         (dir / "latin").string() + "</dir><cachedir>" +
                                                         (dir / "cache").string() + "</cachedir></fontconfig>\n");
        scoped_fontconfig latin(dir / "latin.conf");
        EXPECT_EQ(installed_hangul_sans_font(), std::nullopt);
    }
}

}  // namespace
}  // namespace zor::engine
