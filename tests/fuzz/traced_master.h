// The record of a small traced master shared by the fuzz targets that read suspects back.
#pragma once

#include <string_view>

namespace zor::fuzz {

// The record of the master of the seed corpus's traced copy (corpus/trace_reading/traced-copy.pdf,
// its legal pages dropped): the default mark at the default settings, two pages of text.
inline constexpr std::string_view TRACED_MASTER =
    "zor-trace 1\n"
    "grid 26 270.14 318.7652 72\n"
    "glyphs 5a:0 4f:15.886 52:36.114 20:54.886 43:62.114 4c:80.886 41:96.772 53:115.544 "
    "53:132.886 20:150.228 4c:157.456 49:173.342 43:180.57 45:199.342 4e:216.684 53:235.456 45:252.798\n"
    "page "
    "042db306049dade706cf48d707d664b00eada1c310cc3735191325ad21c3471322078d4423faf8b226afc9fd29166fcb"
    "291b3231291da1f42969ec26297837872978f75229ca6c792b936ae5315dcbcd318cd1a436a953e336ac030d3a2a7b90"
    "3a700ecc3ad631ae3b1c5c7e410786094434fe514914e9f2491fac9a55950334\n"
    "page "
    "00310d50042db306049dade70611d5cd067cf3c606cf48d70eada1c310cc3735191325ad22078d442b936ae5315dcbcd"
    "36a953e33908fbb33a2a7b903a700ecc3ad631ae3b1c5c7e3e13ab1d3e5d8723410786d44434fe514914e9f2491fffed"
    "5cc771676c2543f270e978d1738a614e78368ec77be0941c7c6d00d17c786cbb\n";

}  // namespace zor::fuzz
