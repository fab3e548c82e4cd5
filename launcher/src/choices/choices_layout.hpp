#pragma once
// Where everything of the choices page lies, for a client size and DPI, and what
// a client point hits.

#include <array>
#include <optional>

#include "ui/drawing.hpp"

namespace kestrove {

// The interactive elements: the four rows in Choices field order, then the buttons.
inline constexpr unsigned PRIMARY_BUTTON = 4;
inline constexpr unsigned CANCEL_BUTTON = 5;

struct ChoicesLayout {
    Box title;
    Box subtitle;
    std::array<Box, 4> rows;
    std::array<Box, 4> boxes;    // the check boxes
    std::array<Box, 4> labels;
    Box primary;
    Box cancel;
    Box cancel_inner;            // the Cancel fill inside its one-pixel outline
    std::array<Box, 6> focus;    // the focus outline of each element, by element index
    int title_font = 0;          // character heights in pixels
    int body_font = 0;
    int strong_font = 0;
    int row_radius = 0;          // corner ellipse sizes
    int box_radius = 0;
    int inner_box_radius = 0;
    int button_radius = 0;
    int focus_width = 0;         // how wide the focus outline is
};

// The layout of a client area of width by height pixels at the DPI.
ChoicesLayout choices_layout(int width, int height, unsigned dpi);

// The unticked box's inner square: two pixels inside the box at every DPI.
Box inner_box(const Box& box);

// The element under a client point (rows first, then the primary button, then
// Cancel), or none.
std::optional<unsigned> choices_hit(const ChoicesLayout& layout, int x, int y);

}  // namespace kestrove
