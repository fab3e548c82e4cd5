#pragma once
// The error of the update client: what failed (its kind), the system's code and the
// answer's status where they apply, and the words that the log and the messages show.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "store/update_error.hpp"

namespace kestrove {

struct NetError {
    enum class Kind {
        Unreachable,  // no answer came: the connection could not be made (refused, name not
                      // resolved, certificate refused), the URL is unusable, or the connection
                      // ended before the answer head (code)
        TimedOut,     // a time limit of the request passed (code: WinHTTP's timeout or the socket's)
        CutOff,       // the body ended before it was complete (code when the connection failed)
        Stalled,      // the stall rule gave the download attempt up
        Cancelled,    // the user cancelled
        HttpStatus,   // an answer with another status than the one wanted (status; 401 and 407
                      // ask for a log-on)
        TooLarge,     // an answer longer than its limit or than the release says
        BadAnswer,    // an answer that cannot be used: unreadable, another range than asked, a
                      // server that ignores ranges, an index that is not the manifest's
        Refused,      // the release store refused the server's release (refusal)
        LocalFile,    // a file or folder of the download could not be made, written or moved (code)
        Other,        // the download's worker could not start or gave no outcome; no SHA-256
    };

    Kind kind = Kind::Other;
    unsigned long code = 0;              // the WinHTTP or Win32 error code; 0 when there is none
    unsigned status = 0;                 // HttpStatus: the answer's status code
    std::optional<UpdateError> refusal;  // Refused: the release store's error
    std::string text;                    // the whole message

    // The message for the log and for the user.
    const std::string& message() const { return text; }

    // The same error, its text put between prefix and suffix (what was being done).
    [[nodiscard]] NetError described(std::string_view prefix, std::string_view suffix = {}) const;

    // An error of the kind with its whole text (and a system code, when it has one).
    static NetError of(Kind kind, std::string text, unsigned long code = 0);
    // HttpStatus: "{what} (HTTP {status})".
    static NetError http_status(unsigned status, std::string_view what);
    // Refused: "the release was refused: {refusal's message}".
    static NetError refused(UpdateError refusal);
    // LocalFile with the system's description of a Win32 code (os_error_text), of the
    // calling thread's last error, or of a std::error_code (error_code_text; the code is
    // its value, a Win32 code unless the library reported an errno value).
    static NetError file(unsigned long code);
    static NetError last_file();
    static NetError file(const std::error_code& error);
};

}  // namespace kestrove
