/*
 * Builds errors of the two kinds, keeping the system's code where there is one, and prints the
 * text without kind or code.
 */
#include "formats/zip_error.hpp"

namespace kestrove {

ZipError ZipError::corrupt(std::string text) { return ZipError{Kind::Corrupt, std::move(text), {}}; }

ZipError ZipError::io(const OsError& error) { return ZipError{Kind::Io, error.text, error.code}; }

ZipError ZipError::io(std::string text) { return ZipError{Kind::Io, std::move(text), {}}; }

std::ostream& operator<<(std::ostream& out, const ZipError& error) { return out << error.text; }

}  // namespace kestrove
