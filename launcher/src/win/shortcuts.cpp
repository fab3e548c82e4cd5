/*
 * Writes and reads shell link files through COM. make_shortcut fills a new link object, stores the
 * application ID through the link's property store and then saves it through IPersistFile;
 * shortcut_target loads a file into a new link and reads the target back. Each enters a COM
 * apartment before making its link. A failed COM step ends the work, with a text from hresult_text
 * in the first and with no result in the second.
 */
#include "win/shortcuts.hpp"

#include <windows.h>
#include <initguid.h>
#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <propvarutil.h>
#include <shlobj.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "base/text.hpp"
#include "system/os.hpp"
#include "system/win_system_message.hpp"
#include "win/com_apartment.hpp"
#include "win/com_ptr.hpp"

namespace kestrove {

std::string hresult_text(long hr) {
    // Such an HRESULT carries a Win32 code in its low 16 bits: 0x80070005 has facility 7 and code
    // 5, so the text is that of error 5.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return os_error_text(static_cast<int>(HRESULT_CODE(hr)));
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    const std::string description = system_message(static_cast<unsigned long>(hr));
    if (description.empty()) return code;
    return description + " (" + code + ")";
}

namespace {

// A new shell link object; its HRESULT when none could be made.
Result<ComPtr<IShellLinkW>, HRESULT> new_shell_link() {
    ComPtr<IShellLinkW> link;
    const HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                          reinterpret_cast<void**>(link.addressof()));
    if (FAILED(hr)) {
        link.release();  // nothing was given on failure
        return fail(hr);
    }
    return link;
}

}  // namespace

Result<void, std::string> make_shortcut(const std::filesystem::path& file, const ShortcutContent& content) {
    const ComApartment com;

    auto made = new_shell_link();
    if (!made) return fail(hresult_text(made.error()));
    const ComPtr<IShellLinkW> link = std::move(made).value();
    HRESULT hr = S_OK;

    if (FAILED(hr = link.get()->SetPath(content.target.c_str()))) return fail(hresult_text(hr));
    if (FAILED(hr = link.get()->SetWorkingDirectory(content.working_dir.c_str()))) return fail(hresult_text(hr));
    if (FAILED(hr = link.get()->SetDescription(to_wide(content.description).c_str()))) return fail(hresult_text(hr));
    if (content.icon && FAILED(hr = link.get()->SetIconLocation(content.icon->c_str(), 0))) return fail(hresult_text(hr));

    const ComPtr<IPropertyStore> store = query_interface<IPropertyStore>(link, &hr);
    if (!store) return fail(hresult_text(hr));
    const std::wstring app_id = to_wide(content.app_id);
    const std::size_t bytes = (app_id.size() + 1) * sizeof(wchar_t);
    PROPVARIANT value;
    ::PropVariantInit(&value);
    // PropVariantClear frees a VT_LPWSTR string with CoTaskMemFree, so the memory must come from
    // the matching allocator.
    value.pwszVal = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (value.pwszVal == nullptr) return fail(hresult_text(E_OUTOFMEMORY));
    std::wmemcpy(value.pwszVal, app_id.c_str(), app_id.size() + 1);
    // Set only once the string is in place; until then the variant counts as empty.
    value.vt = VT_LPWSTR;
    hr = store.get()->SetValue(PKEY_AppUserModel_ID, value);
    ::PropVariantClear(&value);
    // Checked after the clear, so that the string is freed on failure too.
    if (FAILED(hr)) return fail(hresult_text(hr));
    // The ID must be committed to the link before Save below writes the link to disk.
    if (FAILED(hr = store.get()->Commit())) return fail(hresult_text(hr));

    const ComPtr<IPersistFile> persist = query_interface<IPersistFile>(link, &hr);
    if (!persist) return fail(hresult_text(hr));
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // If the folder could not be made, the failure shows up here and this error is the one
    // reported.
    if (FAILED(hr = persist.get()->Save(file.c_str(), TRUE))) return fail(hresult_text(hr));
    return {};
}

std::optional<std::filesystem::path> shortcut_target(const std::filesystem::path& file) {
    const ComApartment com;
    auto made = new_shell_link();
    if (!made) return std::nullopt;
    const ComPtr<IShellLinkW> link = std::move(made).value();
    HRESULT hr = S_OK;
    const ComPtr<IPersistFile> persist = query_interface<IPersistFile>(link, &hr);
    if (!persist || FAILED(persist.get()->Load(file.c_str(), STGM_READ))) return std::nullopt;
    // The longest path Windows takes, with its terminating zero.
    std::vector<wchar_t> target(32768, L'\0');
    // GetPath answers S_FALSE when it has no path to give. That is a success code which FAILED
    // would let through, hence the comparison with S_OK.
    if (link.get()->GetPath(target.data(), static_cast<int>(target.size()), nullptr, SLGP_RAWPATH) != S_OK) {
        return std::nullopt;
    }
    // Ensures a terminator within the buffer, since the string below is read up to the first zero.
    target.back() = L'\0';
    const std::wstring text(target.data());
    if (text.empty()) return std::nullopt;
    return std::filesystem::path(text);
}

}  // namespace kestrove
