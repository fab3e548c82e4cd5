#include "choices_state.hpp"

#include "choices_layout.hpp"

namespace kestrove {

bool hover_at(ChoicesPage& page, std::optional<unsigned> hit) {
    const bool changed = page.hover_hit != hit.has_value() || (hit && *hit != page.hover_index);
    page.hover_hit = hit.has_value();
    if (hit) page.hover_index = *hit;
    return changed;
}

PageStep release_at(ChoicesPage& page, std::optional<unsigned> hit) {
    if (!hit) return PageStep::Nothing;
    if (*hit < page.values.size()) {
        page.values[*hit] = !page.values[*hit];
        return PageStep::Repaint;
    }
    if (*hit == PRIMARY_BUTTON) {
        accept(page);
        return PageStep::Close;
    }
    if (*hit == CANCEL_BUTTON) {
        cancel(page);
        return PageStep::Close;
    }
    return PageStep::Nothing;
}

void accept(ChoicesPage& page) { page.result = PageResult::Accepted; }

void cancel(ChoicesPage& page) { page.result = PageResult::Cancelled; }

std::optional<Choices> page_choices(const ChoicesPage& page) {
    if (page.result != PageResult::Accepted) return std::nullopt;
    return Choices{page.values[0], page.values[1], page.values[2], page.values[3]};
}

}  // namespace kestrove
