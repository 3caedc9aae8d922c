// Answering a request given as bytes in memory, by the same path a connection takes: the entry
// point of the request fuzzer and of the tests that send exact bytes.
#pragma once

#include <string>
#include <string_view>

#include <httplib.h>

namespace zor::web {

// The framework's server with its one-request entry point opened.
class request_server : public httplib::Server {
public:
    // The bytes the server sends back for the request in `bytes`, read as one connection carries it.
    std::string answer_from_memory(std::string_view bytes);

private:
    void answer_one(httplib::Stream& connection);
};

}  // namespace zor::web
