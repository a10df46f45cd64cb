/*
 * ReadAll hands out the unread bytes once; a recorded read error fails every call.
 */
#include "platform/http/request.hpp"

namespace platform::http {

Result<std::string> Body::ReadAll() {
    if (readError_) return Fail(*readError_);
    std::string rest(Unread());
    offset_ = bytes_.size();
    return rest;
}

}  // namespace platform::http
