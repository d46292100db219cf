#pragma once

#include <functional>
#include <optional>
#include <utility>

// Runs block while holding the monitor of `object` (any address identifies a
// monitor). Re-entrant on one thread; threads using the same object exclude
// each other. A null object excludes nothing.
void synchronized(const void *object, const std::function<void()> &block);

// A value whose reads and writes run under its own lock.
template<class T>
class Synchronized
{
public:
    explicit Synchronized(T wrappedValue) { setWrappedValue(std::move(wrappedValue)); }

    T wrappedValue() const
    {
        std::optional<T> copy;
        synchronized(&m_lock, [&] { copy = m_value; });
        return std::move(*copy);
    }

    void setWrappedValue(T value)
    {
        synchronized(&m_lock, [&] { m_value = std::move(value); });
    }

    // Read (locked), change the copy, write back (locked): two lock sections,
    // so a concurrent write in between is overwritten.
    void modify(const std::function<void(T &)> &change)
    {
        T copy = wrappedValue();
        change(copy);
        setWrappedValue(std::move(copy));
    }

private:
    char m_lock = 0;
    // Empty only until the constructor's first write.
    std::optional<T> m_value;
};
