/*
 * Balances each successful CoInitializeEx, including S_FALSE on an already initialised thread,
 * with one CoUninitialize.
 */
#include "win/com_apartment.hpp"

#include <windows.h>
#include <objbase.h>

namespace kestrove {

ComApartment::ComApartment() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
    if (initialised_) ::CoUninitialize();
}

}  // namespace kestrove
