#pragma once
// A ResponseWriter that keeps what a handler wrote, for tests that call handlers
// directly (no socket).
#include <string>

#include "platform/http/request.hpp"

namespace testenv {

class RecordingWriter : public platform::http::ResponseWriter {
public:
    platform::http::Header& GetHeader() override { return header; }
    void WriteHeader(int s) override {
        if (status != 0) return;
        status = s;
        headerAtStatus = header;
    }
    platform::Result<std::size_t> Write(std::string_view bytes) override {
        if (status == 0) WriteHeader(200);
        body.append(bytes);
        return bytes.size();
    }

    platform::http::Header header;
    platform::http::Header headerAtStatus;  // the header as it was when the status line went out
    int status = 0;                         // 0: nothing written
    std::string body;
};

// A request with the given method, target and body (path and query split from
// the target without decoding).
inline platform::http::Request MakeRequest(std::string method, std::string target, std::string body = {}) {
    auto msg = std::make_shared<platform::http::Message>();
    msg->method = std::move(method);
    msg->target = target;
    auto q = target.find('?');
    msg->path = target.substr(0, q);
    if (q != std::string::npos) {
        msg->hasQuery = true;
        msg->rawQuery = target.substr(q + 1);
    }
    msg->body = platform::http::Body(std::move(body));
    return platform::http::Request(std::move(msg), platform::Context::Background());
}

}  // namespace testenv
