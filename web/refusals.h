// The service's own answers: the JSON `detail` body of every refusal and the texts it carries.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace zor::web {

inline constexpr const char* MSG_PDF_ONLY = "PDF 파일만 업로드할 수 있습니다.";
inline constexpr const char* MSG_TOO_SMALL = "파일이 비어 있거나 너무 작습니다.";
inline constexpr const char* MSG_TOO_LARGE = "파일 크기 제한: 80MB";
inline constexpr const char* MSG_NOT_FOUND_FILE = "파일을 찾을 수 없습니다.";
inline constexpr const char* MSG_NO_SUCH_PAGE = "페이지를 찾을 수 없습니다.";
inline constexpr const char* MSG_FOREIGN_HOST = "이 주소로 들어온 요청은 받지 않습니다. http://127.0.0.1 주소로 열어 주세요.";
inline constexpr const char* MSG_FOREIGN_ORIGIN = "다른 사이트에서 보낸 요청은 받지 않습니다.";
inline constexpr const char* MSG_INVALID_FIELDS = "입력 값이 올바르지 않습니다: {}";
inline constexpr const char* MSG_CANNOT_STORE = "업로드 파일을 저장할 수 없습니다: {} ({})";
inline constexpr const char* MSG_PROCESSING_FAILED = "처리 실패: {}";
inline constexpr const char* MSG_PREVIEW_FAILED = "미리보기 실패: {}";
inline constexpr const char* MSG_LIST_TOO_LARGE = "구매자 목록 크기 제한: 1MB";
inline constexpr const char* MSG_NO_BATCH = "발급 작업을 찾을 수 없습니다.";
inline constexpr const char* MSG_BATCH_RUNNING = "발급이 아직 끝나지 않았습니다.";
inline constexpr const char* MSG_NO_COPIES = "내려받을 사본이 없습니다.";
inline constexpr const char* MSG_ARCHIVE_FAILED = "ZIP을 만들 수 없습니다: {}";
inline constexpr const char* MSG_UNHANDLED = "요청을 처리하지 못했습니다: {}";
inline constexpr const char* MSG_SUSPECT_UNREADABLE = "유출본을 읽을 수 없습니다: {}";
inline constexpr const char* MSG_NO_CHECK = "확인한 유출본이 더 이상 없습니다. 유출본을 다시 확인하세요.";
inline constexpr const char* MSG_REPORT_FAILED = "증거 보고서를 만들 수 없습니다: {}";

// JSON text as answers carry it; bytes that are not UTF-8 are replaced, never a failure.
std::string dump(const nlohmann::ordered_json& j);

// Sets the status and the body {"detail": detail}.
void answer_detail(httplib::Response& res, int status, const std::string& detail);

// For refusals sent before the request body has been read: the unread rest must not be taken as
// the next request on this connection.
void close_after(httplib::Response& res);

}  // namespace zor::web
