#ifdef _WIN32
#include <windows.h>

#include "os.hpp"
#include "secret_file.hpp"
#include "win_handles.hpp"

namespace kestrove::publish {

Result<void, std::string> write_new_secret_file(const std::filesystem::path& path, std::string_view bytes) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail(last_os_error_text());
    std::string failure;
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !::FlushFileBuffers(file.get())) {
        failure = last_os_error_text();
    }
    file.reset();
    if (!failure.empty()) {
        ::DeleteFileW(path.c_str());
        return fail(failure);
    }
    return {};
}

}  // namespace kestrove::publish
#endif
