#include "message_box.hpp"
#include "modes.hpp"

namespace kestrove {

// Not built yet: this launcher cannot do setup so far.
int run_setup(const std::filesystem::path&, const Options&) {
    show_message("Kestrove", "this launcher cannot do setup yet", true);
    return 1;
}

}  // namespace kestrove
