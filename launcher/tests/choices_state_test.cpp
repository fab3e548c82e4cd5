/*
 * Drives the state of the choices page without a window: hovers, mouse releases and keys go in,
 * and the tests check the step returned and the fields left in the page. Elements are numbered,
 * the rows 0 to 3 and then the two buttons, and hover, focus and releases share that numbering. A
 * page stays undecided, with the result None, until a step returns Close; page_choices gives
 * choices for an accepted page and nothing for a cancelled or undecided one.
 */
#include <gtest/gtest.h>

#include "choices/choices_layout.hpp"
#include "choices/choices_state.hpp"

#include <vector>

namespace kestrove {
namespace {

// One page goes through all the steps, so what each step expects depends on those before it.
// Inserting or reordering steps changes the later expectations.
TEST(ChoicesPage, RepaintsOnlyWhenTheHoveredElementChanges) {
    using Hit = std::optional<unsigned>;
    ChoicesPage page;
    struct Step {
        Hit hit;
        bool repaint;
    };
    const Step steps[] = {
        {std::nullopt, false},  // nothing hovered, still nothing (index 0 is not hovered)
        {0u, true},             // onto row 0
        {0u, false},            // moving within row 0
        {1u, true},             // onto row 1
        {1u, false},
        {std::nullopt, true},   // off every element
        {std::nullopt, false},
        {1u, true},             // back onto the same row it left
        {CANCEL_BUTTON, true},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(hover_at(page, s.hit), s.repaint);
        EXPECT_EQ(page.hover_hit, s.hit.has_value());
        // The index is checked while something is hovered and left open otherwise. That is why the
        // step back onto row 1 matters: an old index of 1 must not pass for a row still hovered.
        if (s.hit) EXPECT_EQ(page.hover_index, *s.hit);
    }
}

// Each release on a row flips that row's choice, starting from the usual choices: true, true,
// false, true. Releasing on rows 1 and 2 therefore gives true, false, true, true, and releasing
// twice on row 0 leaves it as it was. A release off every element changes nothing.
TEST(ChoicesPage, ReleasesToggleRowsAndDecide) {
    using Hit = std::optional<unsigned>;
    struct Case {
        std::vector<Hit> releases;
        PageStep last_step;
        PageResult result;
        std::optional<Choices> choices;
    };
    const Case cases[] = {
        {{PRIMARY_BUTTON}, PageStep::Close, PageResult::Accepted, USUAL_CHOICES},
        {{CANCEL_BUTTON}, PageStep::Close, PageResult::Cancelled, std::nullopt},
        {{1u, 2u, PRIMARY_BUTTON}, PageStep::Close, PageResult::Accepted, Choices{true, false, true, true}},
        {{0u, 0u, 3u, PRIMARY_BUTTON}, PageStep::Close, PageResult::Accepted, Choices{true, true, false, false}},
        {{2u, CANCEL_BUTTON}, PageStep::Close, PageResult::Cancelled, std::nullopt},
        {{std::nullopt}, PageStep::Nothing, PageResult::None, std::nullopt},
        {{3u}, PageStep::Repaint, PageResult::None, std::nullopt},
    };
    for (const Case& c : cases) {
        ChoicesPage page;
        PageStep step = PageStep::Nothing;
        // Just the last step is kept; the earlier releases of a case count through the choices
        // they leave.
        for (const Hit& h : c.releases) step = release_at(page, h);
        EXPECT_EQ(step, c.last_step);
        EXPECT_EQ(page.result, c.result);
        const auto got = page_choices(page);
        // Has to stop the test on a mismatch, because the next line reads c.choices whenever the
        // page gave some.
        ASSERT_EQ(got.has_value(), c.choices.has_value());
        if (got) EXPECT_EQ(choices_text(*got), choices_text(*c.choices));
    }
}

// The Tab order differs from the element numbers: 0, 1, 2, 3, then 5 (Cancel), then 4 (the primary
// button), then 0 again. Shift+Tab runs the other way, so two of them from the first row land on
// Cancel. Up and Down stay within the rows and do not wrap. Enter accepts from a row, while on
// Cancel it cancels.
TEST(ChoicesPage, KeysMoveTheFocusToggleAndDecide) {
    using K = PageKey;
    struct Case {
        const char* what;
        std::vector<PageKey> keys;
        unsigned focus;
        PageResult result;
        std::optional<Choices> choices;
    };
    const Case cases[] = {
        {"Enter at once", {K::Enter}, 0, PageResult::Accepted, USUAL_CHOICES},
        {"Escape at once", {K::Escape}, 0, PageResult::Cancelled, std::nullopt},
        {"Tab to the desktop row, Space, Enter", {K::Tab, K::Space, K::Enter}, 1, PageResult::Accepted,
         Choices{true, false, false, true}},
        {"Space toggles twice", {K::Space, K::Space}, 0, PageResult::None, std::nullopt},
        {"Down and Up between rows", {K::Down, K::Down, K::Space, K::Up}, 1, PageResult::None, std::nullopt},
        {"Down stops at the last row", {K::Down, K::Down, K::Down, K::Down, K::Space, K::Enter}, 3,
         PageResult::Accepted, Choices{true, true, false, false}},
        {"Up stops at the first row", {K::Up, K::Space, K::Enter}, 0, PageResult::Accepted,
         Choices{false, true, false, true}},
        {"Tab after the rows goes to Cancel, drawn first; arrows do nothing there",
         {K::Tab, K::Tab, K::Tab, K::Tab, K::Up, K::Down}, 5, PageResult::None, std::nullopt},
        {"Tab from Cancel goes to the primary button", {K::Tab, K::Tab, K::Tab, K::Tab, K::Tab}, 4, PageResult::None,
         std::nullopt},
        {"Space presses the primary button", {K::Tab, K::Tab, K::Tab, K::Tab, K::Tab, K::Space}, 4,
         PageResult::Accepted, USUAL_CHOICES},
        {"Shift+Tab from the first row goes to the primary button", {K::ShiftTab, K::Space}, 4, PageResult::Accepted,
         USUAL_CHOICES},
        {"Space presses Cancel", {K::ShiftTab, K::ShiftTab, K::Space}, 5, PageResult::Cancelled, std::nullopt},
        {"Enter on a focused Cancel cancels", {K::ShiftTab, K::ShiftTab, K::Enter}, 5, PageResult::Cancelled,
         std::nullopt},
        {"Tab wraps from the primary button to the first row", {K::ShiftTab, K::Tab, K::Space, K::Enter}, 0,
         PageResult::Accepted, Choices{false, true, false, true}},
        {"Shift+Tab goes back through Cancel to the last row", {K::ShiftTab, K::ShiftTab, K::ShiftTab, K::Space}, 3,
         PageResult::None, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChoicesPage page;
        EXPECT_EQ(page.focus_index, 0u);
        EXPECT_FALSE(page.focus_shown);
        for (const PageKey k : c.keys) {
            const PageStep step = key_at(page, k);
            // Closing and having a result must go together at each key, not just at the end: a
            // step that closes without a result, or sets one without closing, fails here.
            EXPECT_EQ(step == PageStep::Close, page.result != PageResult::None);
            if (step == PageStep::Close) break;
        }
        EXPECT_EQ(page.focus_index, c.focus);
        EXPECT_EQ(page.result, c.result);
        const auto got = page_choices(page);
        ASSERT_EQ(got.has_value(), c.choices.has_value());
        if (got) EXPECT_EQ(choices_text(*got), choices_text(*c.choices));
    }
}

// The click on row 2 hands its focus to the keyboard: Down then goes to row 3, not to row 1 as it
// would from a fresh page.
TEST(ChoicesPage, FocusIsShownOnlyOnceTheKeyboardMovesOrToggles) {
    ChoicesPage page;
    EXPECT_EQ(release_at(page, 2u), PageStep::Repaint);  // a click moves the focus but does not show it
    EXPECT_EQ(page.focus_index, 2u);
    EXPECT_FALSE(page.focus_shown);
    EXPECT_EQ(key_at(page, PageKey::Down), PageStep::Repaint);
    EXPECT_EQ(page.focus_index, 3u);
    EXPECT_TRUE(page.focus_shown);
}

}  // namespace
}  // namespace kestrove
