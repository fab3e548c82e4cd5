#pragma once
// Why a ZIP archive or one of its entries could not be read: the archive's own bytes,
// or the reading of its file.

#include <ostream>
#include <string>
#include <system_error>

#include "system/os.hpp"

namespace kestrove {

struct ZipError {
    enum class Kind {
        // The bytes are wrong: damaged, inconsistent or of a kind this reader refuses
        // (a bad Deflate stream, a size or CRC that the data does not match, an entry
        // outside the archive, encryption). Reading them again gives the same.
        Corrupt,
        // Not the archive's fault: a read of its file failed or gave fewer bytes than
        // the file held when it was opened, or memory ran out. Another attempt may pass.
        Io,
    };

    Kind kind = Kind::Corrupt;
    std::string text;      // short and lower-case; for Io, the system's text where there is one
    std::error_code code;  // Io: the system's error, when there is one

    // A Corrupt error with this text.
    static ZipError corrupt(std::string text);
    // An Io error with the system's error and its text.
    static ZipError io(const OsError& error);
    // An Io error with this text and no system error.
    static ZipError io(std::string text);
};

// Writes the error's text.
std::ostream& operator<<(std::ostream& out, const ZipError& error);

}  // namespace kestrove
