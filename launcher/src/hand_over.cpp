#include "message_box.hpp"
#include "modes.hpp"

namespace kestrove {

// Not built yet: this launcher cannot do the hand-over so far.
int hand_over(const std::filesystem::path&, const Options&) {
    show_message("Kestrove", "this launcher cannot do the hand-over yet", true);
    return 1;
}

}  // namespace kestrove
