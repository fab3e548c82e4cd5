/*
 * Builds the command line that asks a launcher for its generation, runs it under a time limit and
 * reads its output. command_for picks the program and limit for the platform. A launcher that
 * cannot be started gives NotAsked, while one that runs too long gives an answer without a
 * generation.
 */
#include "generation_question.hpp"

#include <vector>

#include "base/text.hpp"
#include "system/os.hpp"

namespace kestrove::publish {
namespace {

namespace fs = std::filesystem;

struct Command {
    fs::path program;
    std::vector<std::string> args;
    std::chrono::milliseconds limit;
};

#ifdef _WIN32
Result<Command, NotAsked> command_for(const fs::path& launcher) {
    return Command{launcher, {"--generation"}, GENERATION_LIMIT};
}
#else
constexpr std::chrono::milliseconds WINE_LIMIT{60000};

// A file that cannot be opened or is shorter than two bytes counts as no Windows program and is
// run directly.
bool is_windows_program(const fs::path& file) {
    auto open = open_file_for_reading(file);
    if (!open) return false;
    char magic[2] = {};
    auto n = read_file(*open, magic);
    return n && *n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

Result<Command, NotAsked> command_for(const fs::path& launcher) {
    if (!is_windows_program(launcher)) return Command{launcher, {"--generation"}, GENERATION_LIMIT};
    const auto wine = find_program("wine");
    if (!wine) return fail(NotAsked{"it is a Windows program and wine was not found"});
    return Command{*wine, {path_to_utf8(fs::absolute(launcher)), "--generation"}, WINE_LIMIT};
}
#endif

}  // namespace

Result<GenerationAnswer, NotAsked> ask_generation(const fs::path& launcher) {
    auto command = command_for(launcher);
    if (!command) return fail(std::move(command).error());
    auto run = run_with_output(command->program, command->args, command->limit, GENERATION_POLL);
    if (!run) return fail(NotAsked{run.error().text});
    if (!run->exited) {
        // The limit is in milliseconds, so 60000 reads as 60 seconds.
        return GenerationAnswer{"no answer within " + std::to_string(command->limit.count() / 1000) + " seconds",
                                std::nullopt};
    }
    return read_generation_answer(run->output);
}

}  // namespace kestrove::publish
