#include "message_box.hpp"
#include "modes.hpp"

namespace kestrove {

// Not built yet: this launcher cannot do the everyday start so far.
int run_everyday_start(const std::filesystem::path&, const Options&) {
    show_message("Kestrove", "this launcher cannot do the everyday start yet", true);
    return 1;
}

}  // namespace kestrove
