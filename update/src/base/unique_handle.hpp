#pragma once
// One move-only owner for every kind of operating-system handle. A kind is one line:
// the handle's type, the function that closes it, and (when it is not zero or null)
// the value that means "no handle":
//
//     using FileHandle = UniqueHandle<HANDLE, &::CloseHandle, -1>;  // INVALID_HANDLE_VALUE
//
// A class type (a pair such as a DC and what was selected into it) is absent when it
// equals its value-initialised self.

#include <cstdint>
#include <type_traits>
#include <utility>

namespace kestrove {

template <class T, auto Close, std::intptr_t Invalid = 0>
class UniqueHandle {
public:
    using type = T;

    // The value that means "no handle".
    static type invalid() {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<T>(Invalid);
        } else if constexpr (std::is_class_v<T>) {
            return T{};
        } else {
            return static_cast<T>(Invalid);
        }
    }

    UniqueHandle() = default;
    explicit UniqueHandle(type handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    // The handle, still owned by this object.
    type get() const { return handle_; }
    bool valid() const { return !(handle_ == invalid()); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    type release() { return std::exchange(handle_, invalid()); }
    // Closes the owned handle (if any) and takes the new one.
    void reset(type handle = invalid()) {
        const type old = std::exchange(handle_, handle);
        if (!(old == invalid())) Close(old);
    }
    // For a call that gives its handle through an out-parameter: closes the owned
    // handle (if any) and gives the address where the call stores the new one, which
    // this object then owns.
    type* addressof() {
        reset();
        return &handle_;
    }

private:
    type handle_ = invalid();
};

}  // namespace kestrove
