#include "net/net_error.hpp"

#include <windows.h>

#include "system/os.hpp"

namespace kestrove {

NetError NetError::described(std::string_view prefix, std::string_view suffix) const {
    NetError error = *this;
    error.text = std::string(prefix) + text + std::string(suffix);
    return error;
}

NetError NetError::of(Kind kind, std::string text, unsigned long code) {
    return NetError{kind, code, 0, std::nullopt, std::move(text)};
}

NetError NetError::http_status(unsigned status, std::string_view what) {
    return NetError{Kind::HttpStatus, 0, status, std::nullopt,
                    std::string(what) + " (HTTP " + std::to_string(status) + ")"};
}

NetError NetError::refused(UpdateError refusal) {
    std::string text = "the release was refused: " + refusal.message();
    return NetError{Kind::Refused, 0, 0, std::move(refusal), std::move(text)};
}

NetError NetError::file(unsigned long code) { return of(Kind::LocalFile, os_error_text(static_cast<int>(code)), code); }

NetError NetError::last_file() { return file(::GetLastError()); }

NetError NetError::file(const std::error_code& error) {
    return of(Kind::LocalFile, error_code_text(error), static_cast<unsigned long>(error.value()));
}

}  // namespace kestrove
