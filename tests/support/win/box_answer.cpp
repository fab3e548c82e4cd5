#include "box_answer.hpp"

#include <windows.h>

#include "base/text.hpp"
#include "wait_until.hpp"

namespace kestrove::test {

std::optional<AnsweredBox> answer_box(const std::string& caption, int button, std::chrono::milliseconds timeout) {
    const std::wstring wcaption = to_wide(caption);
    HWND box = nullptr;
    if (!wait_until([&] { return (box = ::FindWindowW(L"#32770", wcaption.c_str())) != nullptr; }, timeout)) {
        return std::nullopt;
    }
    // The box is found as soon as it is made; it is shown once its controls are laid out.
    (void)wait_until([&] { return ::IsWindowVisible(box) != FALSE; }, std::chrono::seconds(5));
    wchar_t text[4096] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 4096);
    AnsweredBox answered{from_wide(text)};
    HWND control = ::GetDlgItem(box, button);
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    // Wait until the box is gone, so that a second box is not mistaken for it.
    (void)wait_until([&] { return !::IsWindow(box); }, std::chrono::seconds(5));
    return answered;
}

}  // namespace kestrove::test
