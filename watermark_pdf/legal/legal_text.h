// The legal notice printed on the legal pages: two fixed templates and the filling of their five
// fields. The templates are part of the output format and are kept character for character; every
// line, the last one included, ends with a line feed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zor::engine {

inline constexpr std::string_view LEGAL_KO =
    "【법률 고지 · ZOR CLASS LICENSE】\n"
    "\n"
    "본 PDF 전자책 및 포함 콘텐츠는 저작권법 및 관련 법령의 보호를 받습니다.\n"
    "\n"
    "라이선스 표기: {mark}\n"
    "구매자/수신자: {buyer}\n"
    "주문·식별번호: {order}\n"
    "발급일: {issued}\n"
    "\n"
    "■ 허용\n"
    "  · 정당한 구매자(또는 정당한 수신자) 본인의 열람·학습 목적 사용\n"
    "\n"
    "■ 금지\n"
    "  · 무단 복제, 전송, 공유, 업로드(메신저·클라우드·웹하드·토렌트 등)\n"
    "  · 유·무료 재판매, 재배포, 2차 가공 판매\n"
    "  · 워터마크·본 고지 문구의 삭제·변조\n"
    "  · 라이선스 코드·파일의 제3자 양도·공유\n"
    "\n"
    "■ 위반 시\n"
    "  저작권 침해에 따른 민사상 손해배상 청구 및 형사 처벌(벌금 또는 징역)의\n"
    "  대상이 될 수 있습니다. 본 고지는 일반 안내이며 개별 사안에 대한\n"
    "  법률 자문이 아닙니다.\n"
    "\n"
    "■ 면책\n"
    "  본문에 기재된 수익·성과·수치는 보장이나 투자 권유가 아닌 참고 예시일 수\n"
    "  있습니다. 중요 결정은 해당 분야 전문가와 상의하십시오.\n"
    "\n"
    "© {year} ZOR CLASS LICENSE · All Rights Reserved\n"
    "본 페이지는 자동 생성기에 의해 삽입된 전용 법률 페이지입니다.\n";

inline constexpr std::string_view LEGAL_EN =
    "[LEGAL NOTICE · ZOR CLASS LICENSE]\n"
    "\n"
    "This PDF and its contents are protected by copyright and applicable laws.\n"
    "\n"
    "License mark: {mark}\n"
    "Licensee: {buyer}\n"
    "Order / ID: {order}\n"
    "Issued: {issued}\n"
    "\n"
    "Permitted: personal reading/study by the legitimate licensee only.\n"
    "\n"
    "Prohibited: copying, redistribution, resale, upload, removal of watermarks\n"
    "or this notice, and sharing license credentials.\n"
    "\n"
    "Unauthorized use may result in civil and criminal liability under copyright law.\n"
    "This notice is general information, not legal advice.\n"
    "\n"
    "© {year} ZOR CLASS LICENSE · All Rights Reserved\n"
    "This page was inserted by the watermark generator (not overlaid on content).\n";

// The five values of a notice, inserted unchanged (not trimmed, escaped or wrapped).
struct legal_fields {
    std::string_view mark;
    std::string_view buyer;
    std::string_view order;
    std::string_view issued;
    std::string_view year;
};

// Replaces {mark}, {buyer}, {order}, {issued} and {year} in one pass: text that comes from a value
// is never searched again, so braces inside values stay literal.
std::string fill_legal_template(std::string_view tmpl, const legal_fields& fields);

// The copyright year taken from issued: its first four characters (Unicode characters, not bytes)
// as they are, digits or not; nullopt when issued is shorter, and the local year applies.
std::optional<std::string> year_from_issued(std::string_view issued);

// The notice for lang: "en" English, "both" Korean, "\n\n", English (same values, same year), any
// other value (letter case matters: "EN" too) Korean. Reads the local clock only when issued is
// shorter than four characters. Never fails.
std::string build_legal_body(std::string_view mark, std::string_view buyer, std::string_view order,
                             std::string_view issued, std::string_view lang);

}  // namespace zor::engine
