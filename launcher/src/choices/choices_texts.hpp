#pragma once
// The texts of the choices page, shared by its paint and by what readers are told.

namespace kestrove {

// The labels of the four rows, in Choices field order.
inline constexpr const wchar_t* ROW_LABELS[4] = {
    L"Add Kestrove to the Start menu",
    L"Put a shortcut on the desktop",
    L"Start Kestrove with Windows",
    L"Open Kestrove when it is installed",
};

// The page's title.
constexpr const wchar_t* page_title(bool repair) { return repair ? L"Repair Kestrove" : L"Install Kestrove"; }

// The line under the title.
constexpr const wchar_t* page_subtitle(bool repair) {
    return repair ? L"The current version is put back in place. Your sign-in and settings stay."
                  : L"It goes into your own folder; no administrator rights needed.";
}

// The primary button's label.
constexpr const wchar_t* primary_label(bool repair) { return repair ? L"Repair" : L"Install"; }

// The second button's label.
inline constexpr const wchar_t* CANCEL_LABEL = L"Cancel";

}  // namespace kestrove
