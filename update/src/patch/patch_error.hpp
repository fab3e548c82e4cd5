#pragma once
// Why a patch could not be applied: a kind that callers and tests compare, and the
// text that users and logs see.

#include <string>

namespace kestrove {

enum class PatchFailure {
    Damaged,      // the patch's own bytes are inconsistent: "the patch is damaged: {why}"
    OutsideBase,  // an instruction reaches before or past the base: "the patch reads outside its base"
    PastTarget,   // an instruction writes beyond the header's target size: "the patch writes past its target's size"
    WrongBase,    // the base given is not the size the patch was made from
    BaseRead,     // the base could not be read (the system's text)
    PatchRead,    // the patch's bytes could not be read (the system's text)
    Output,       // the receiver of the target failed (its own text)
};

struct PatchError {
    PatchFailure kind = PatchFailure::Damaged;
    std::string text;
};

// "the patch is damaged: {why}".
inline PatchError patch_damaged(const std::string& why) {
    return PatchError{PatchFailure::Damaged, "the patch is damaged: " + why};
}

}  // namespace kestrove
