#include "mcp_main.h"

namespace zor::mcp {

void serve_stdio() {}

}  // namespace zor::mcp
