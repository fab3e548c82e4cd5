#pragma once
// COM on the calling thread, for as long as an owner lives.

namespace kestrove {

// COM initialised on the calling thread as a single-threaded apartment for this
// object's life (undone at the end only when this object's call succeeded). Declare it
// before the COM objects it serves, so that they are released first.
class ComApartment {
public:
    ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment();

private:
    bool initialised_ = false;
};

}  // namespace kestrove
