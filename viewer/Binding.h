#pragma once

#include <functional>

// A value owned elsewhere that a view reads and writes: the owner gives the getter and the
// setter, and tells the view itself when the value changes.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    T operator()() const { return get(); }
};

// A binding to a plain variable, for owners that keep the value themselves.
template <typename T> Binding<T> bindingTo(T& value)
{
    return {[&value] { return value; }, [&value](const T& newValue) { value = newValue; }};
}
