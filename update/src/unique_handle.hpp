#pragma once
// One move-only owner for every kind of operating-system handle. Each kind is a
// traits struct: `using type = ...; static type invalid(); static void close(type);`

#include <utility>

namespace kestrove {

template <class Traits>
class UniqueHandle {
public:
    using type = typename Traits::type;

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
    bool valid() const { return handle_ != Traits::invalid(); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    type release() { return std::exchange(handle_, Traits::invalid()); }
    // Closes the owned handle (if any) and takes the new one.
    void reset(type handle = Traits::invalid()) {
        const type old = std::exchange(handle_, handle);
        if (old != Traits::invalid()) Traits::close(old);
    }

private:
    type handle_ = Traits::invalid();
};

}  // namespace kestrove
