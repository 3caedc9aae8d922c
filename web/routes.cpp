/*
 * Finds a path's route kind by trying the ROUTES patterns in table order; the first whole-path
 * match wins.
 */
#include "routes.h"

#include <iterator>
#include <regex>
#include <vector>

namespace zor::web {

route_kind route_of(const std::string& path) {
    // Compiled once, on the first call; patterns[i] belongs to ROUTES[i].
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> compiled;
        for (const route& r : ROUTES) compiled.emplace_back(r.pattern);
        return compiled;
    }();
    for (std::size_t i = 0; i < std::size(ROUTES); ++i)
        if (std::regex_match(path, patterns[i])) return ROUTES[i].kind;
    return route_kind::none;
}

}  // namespace zor::web
