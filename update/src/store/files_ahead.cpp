/*
 * Creates an unpack's folders and empty files on a second thread while the writer fills them.
 * run() goes through the entries in order, make() creates what each one needs and queues files in
 * waiting_, and take() hands them to the writer by index. mutex_ guards the queue, next_ and the
 * flags, and changed_ wakes either side. Once stopped_ is set nothing more is queued, but files
 * already waiting can still be taken.
 */
#include "store/files_ahead.hpp"

#include <system_error>
#include <utility>

namespace kestrove {

namespace fs = std::filesystem;

Result<void, std::string> MadeFolders::make(const fs::path& folder) {
    if (made_.contains(folder.native())) return {};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(error_code_text(error));
    made_.insert(folder.native());
    return {};
}

FilesAhead::FilesAhead(std::size_t count, std::function<AheadEntry(std::size_t)> entry)
    : count_(count), entry_(std::move(entry)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // With stopped_ set, take() returns none at once instead of waiting for a thread that is
        // not there.
        stopped_ = true;
    }
}

FilesAhead::~FilesAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_asked_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // The thread has ended, so waiting_ needs no lock. Each file is closed first, since Windows
    // may refuse to remove an open one.
    for (Made& made : waiting_) {
        made.file.reset();
        std::error_code ignored;
        fs::remove(made.path, ignored);
    }
}

FilesAhead::FilesAhead(const ZipArchive& archive, const fs::path& destination)
    : FilesAhead(archive.entry_count(), [&archive, destination](std::size_t index) {
          const ZipEntry& entry = archive.listed_entry(index);
          const auto name = entry.enclosed_name();
          if (!name) return AheadEntry{};
          return AheadEntry{entry.is_folder() ? AheadEntry::Kind::Folder : AheadEntry::Kind::File, destination / *name};
      }) {}

std::optional<NativeFile> FilesAhead::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || next_ > index; });
    std::optional<NativeFile> file;
    // A folder entry, or the one where making stopped, has no file here: the front then belongs to
    // a later index or the queue is empty.
    if (!waiting_.empty() && waiting_.front().index == index) {
        file = std::move(waiting_.front().file);
        waiting_.pop_front();
    }
    const bool wake = maker_waiting_ && waiting_.size() <= RESUME_AT;
    lock.unlock();
    if (wake) changed_.notify_all();
    return file;
}

void FilesAhead::run() {
    try {
        for (std::size_t index = 0; index < count_; ++index) {
            {
                std::unique_lock lock(mutex_);
                // With 32 files waiting the thread sleeps until 16 are left, so one wake serves 16
                // takes.
                if (waiting_.size() >= MAX_WAITING) {
                    maker_waiting_ = true;
                    changed_.wait(lock, [&] { return stop_asked_ || waiting_.size() <= RESUME_AT; });
                    maker_waiting_ = false;
                }
                if (stop_asked_) break;
            }
            const bool made = make(index);
            {
                std::lock_guard lock(mutex_);
                // Moved on even when make() failed, and only after a made file is queued: a take()
                // that sees next_ past its index can rely on the queue.
                next_ = index + 1;
                if (!made) break;
            }
            changed_.notify_all();
        }
    } catch (...) {
        // Out of memory: the writer carries on alone.
    }
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool FilesAhead::make(std::size_t index) {
    AheadEntry entry = entry_(index);
    if (entry.kind == AheadEntry::Kind::Stop) return false;
    fs::path target = std::move(entry.path);
    if (entry.kind == AheadEntry::Kind::Folder) return static_cast<bool>(folders_.make(target));
    if (!folders_.make(target.parent_path())) return false;
    auto file = create_new_file_for_writing(target);
    if (!file) return false;
    // Under Wine the first use of a new handle fetches its file from the Wine server,
    // a round trip that would otherwise fall on the writer's first write; any call on
    // the file does it, and asking its size is the cheapest (on Windows it is only
    // that).
    (void)file_size(*file);
    // Locked only for the push, so a slow create does not hold up take().
    std::lock_guard lock(mutex_);
    waiting_.push_back(Made{index, std::move(*file), std::move(target)});
    return true;
}

}  // namespace kestrove
