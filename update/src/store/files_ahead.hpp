#pragma once
// Making the files of an unpack ahead of the writing, on a thread of its own.
//
// Creating a file is the costly part of unpacking many small files on Windows (and
// more so under Wine: each create walks and lists the folders of its path), while
// writing one is mostly inflating or copying. A FilesAhead walks the entries (an
// archive's central directory, or any list) a few ahead of the writer, makes each
// folder entry and each file's folders, and creates each file, so that the creates
// overlap the writing.
//
// It only ever makes what did not exist: files are created new (CREATE_NEW /
// O_EXCL). At the first entry it cannot make that way (a name already there, from
// before the unpack or from an earlier entry of the same name in any case, an unsafe
// name, any failure) it stops for good, and from that entry on the writer does
// everything itself in the entries' order, as it would without one. What the writer
// sees (the files' contents, which entry fails and with which message) is therefore
// the same with or without it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "formats/zip_reader.hpp"
#include "system/os.hpp"

namespace kestrove {

// The folders an unpack has made: most files share their folder with the one before,
// and asking the file system again for each costs a lookup per file.
class MadeFolders {
public:
    // Makes folder with its parents unless this has made it before. Fails with
    // error_code_text.
    Result<void, std::string> make(const std::filesystem::path& folder);

private:
    std::set<std::filesystem::path::string_type> made_;
};

// What one entry is, for a FilesAhead: a file or a folder at path, or an entry that
// cannot be made (where making ahead stops).
struct AheadEntry {
    enum class Kind : std::uint8_t { File, Folder, Stop };
    Kind kind = Kind::Stop;
    std::filesystem::path path;
};

class FilesAhead {
public:
    // How many created files may wait for the writer at once. When that many wait,
    // this thread sleeps until half as many are left: waking it costs a round trip to
    // the Wine server there, as much as the create itself.
    static constexpr std::size_t MAX_WAITING = 32;
    static constexpr std::size_t RESUME_AT = MAX_WAITING / 2;

    // Starts on count entries, asking entry(index) what each is (on this object's own
    // thread, in rising order, when fewer than MAX_WAITING made files wait). take(index)
    // returns only once entry(index) has returned or will never be asked, so entry may
    // also prepare what the writer needs for the entry. When no thread can be started,
    // nothing is made ahead and entry is never asked.
    FilesAhead(std::size_t count, std::function<AheadEntry(std::size_t)> entry);
    // Starts on archive's entries, unpacking to destination (which exists). The
    // archive must outlive this; only its central directory is read here.
    FilesAhead(const ZipArchive& archive, const std::filesystem::path& destination);
    // Stops the thread; files made ahead that the writer did not take are closed and
    // removed (they are new and empty).
    ~FilesAhead();
    FilesAhead(const FilesAhead&) = delete;
    FilesAhead& operator=(const FilesAhead&) = delete;

    // The file made for the entry at index (a file entry; indexes asked in rising
    // order), or none when the writer must make it itself. Waits until this thread has
    // dealt with that entry.
    std::optional<NativeFile> take(std::size_t index);

private:
    struct Made {
        std::size_t index;
        NativeFile file;
        std::filesystem::path path;
    };

    void run();
    // Makes what entry index needs; false when it could not (this thread stops there).
    bool make(std::size_t index);

    const std::size_t count_;
    const std::function<AheadEntry(std::size_t)> entry_;
    MadeFolders folders_;         // used by the thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Made> waiting_;    // made, not taken yet, in the entries' order
    std::size_t next_ = 0;        // entries below this one have been dealt with
    bool stopped_ = false;        // no more entries will be made ahead
    bool maker_waiting_ = false;  // this thread sleeps until the waiting files are down to RESUME_AT
    bool stop_asked_ = false;
    std::thread thread_;
};

}  // namespace kestrove
