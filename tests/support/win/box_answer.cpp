#include "box_answer.hpp"

#include <windows.h>

#include <thread>

#include "base/text.hpp"

namespace kestrove::test {

std::optional<AnsweredBox> answer_box(const std::string& caption, int button, std::chrono::milliseconds timeout) {
    const std::wstring wcaption = to_wide(caption);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND box = ::FindWindowW(L"#32770", wcaption.c_str())) {
            // Give the box a moment to finish laying out its controls.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            wchar_t text[4096] = {};
            ::GetDlgItemTextW(box, 0xFFFF, text, 4096);
            AnsweredBox answered{from_wide(text)};
            HWND control = ::GetDlgItem(box, button);
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(control));
            // Wait until the box is gone, so that a second box is not mistaken for it.
            for (int i = 0; i < 100 && ::IsWindow(box); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return answered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

}  // namespace kestrove::test
