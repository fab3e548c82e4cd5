#pragma once
// Writing JSON text by hand, for documents whose exact bytes are fixed.

#include <string>
#include <string_view>

namespace kestrove::json {

// Appends text as a JSON string literal: in double quotes, with the quotation mark,
// the backslash and the control characters escaped. Bytes that are not well-formed
// UTF-8 are written as U+FFFD, so the result always reads back as JSON.
void append_string(std::string& out, std::string_view text);

// The JSON string literal of text (see append_string).
std::string quoted(std::string_view text);

}  // namespace kestrove::json
