#include "watermark_tool.h"

#include <system_error>

#include <fmt/format.h>

#include "engine.h"
#include "job_inputs.h"
#include "platform.h"

namespace zor::mcp {

std::string format_page_list(const std::vector<int>& pages) {
    return fmt::format("[{}]", fmt::join(pages, ", "));
}

std::string watermark_pdf(const json& arguments, const std::filesystem::path& base) {
    namespace fs = std::filesystem;
    const auto& input_path = arguments.at("input_path").get_ref<const std::string&>();
    const auto& output_path = arguments.at("output_path").get_ref<const std::string&>();
    const auto& text = arguments.at("text").get_ref<const std::string&>();

    const fs::path src = platform::resolve_user_path(input_path, base);
    std::error_code ec;
    if (!fs::exists(src, ec)) return fmt::format("ERROR: file not found: {}", src.string());
    const std::string name = src.filename().string();
    if (!engine::has_pdf_extension(name)) return "ERROR: only PDF files are supported";

    const fs::path dst = output_path.empty()
                             ? src.parent_path() / fmt::format("{}_ZOR_watermarked.pdf", engine::stem_of(name))
                             : platform::resolve_user_path(output_path, base);

    auto or_default = [](const std::string& value, std::string_view fallback) {
        return value.empty() ? std::string(fallback) : value;
    };
    engine::watermark_settings settings;
    // The default applies before trimming: a mark of blanks only reaches the engine empty.
    settings.text = engine::trim_white_space(or_default(text, engine::DEFAULT_MARK));
    settings.buyer = or_default(arguments.at("buyer").get<std::string>(), "LICENSED USER");
    settings.order = or_default(arguments.at("order").get<std::string>(), "N/A");
    settings.issued = engine::today_local_date();
    settings.opacity = arguments.at("opacity").get<double>();
    settings.fontsize = arguments.at("fontsize").get<double>();
    settings.step = arguments.at("step").get<double>();
    settings.add_legal = !arguments.at("no_legal").get<bool>();
    const auto& lang = arguments.at("legal_lang").get_ref<const std::string&>();
    settings.legal_lang = lang == "ko" || lang == "en" || lang == "both" ? lang : "ko";

    engine::process_info info;
    try {
        info = engine::process_pdf(src, dst, settings);
    } catch (const engine::processing_failure& e) {
        return fmt::format("ERROR: {}", e.what());
    }
    return fmt::format(
        "OK watermarked PDF\n"
        "output: {}\n"
        "pages: {} (content {} + legal)\n"
        "legal_pages: {}\n"
        "mark: {}",
        info.output, info.pages, info.content_pages, format_page_list(info.legal_pages_1based), text);
}

}  // namespace zor::mcp
