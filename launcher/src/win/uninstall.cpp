#include "message_box.hpp"
#include "modes.hpp"

namespace kestrove {

// Not built yet: this launcher cannot do the uninstall so far.
int run_uninstall(const std::filesystem::path&, const Options&) {
    show_message("Kestrove", "this launcher cannot do the uninstall yet", true);
    return 1;
}

}  // namespace kestrove
