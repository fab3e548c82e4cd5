#include <gtest/gtest.h>

#include "choices_layout.hpp"
#include "choices_state.hpp"

namespace kestrove {
namespace {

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
        if (s.hit) EXPECT_EQ(page.hover_index, *s.hit);
    }
}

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
        for (const Hit& h : c.releases) step = release_at(page, h);
        EXPECT_EQ(step, c.last_step);
        EXPECT_EQ(page.result, c.result);
        const auto got = page_choices(page);
        ASSERT_EQ(got.has_value(), c.choices.has_value());
        if (got) EXPECT_EQ(choices_text(*got), choices_text(*c.choices));
    }
}

}  // namespace
}  // namespace kestrove
