#pragma once

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <vector>

// Membership test: whether `value` equals an element of `list`. An absent
// element never equals a present value; an absent value is one of a list that
// holds an absent element.
template<class T>
bool isOneOf(const T &value, const std::vector<std::optional<std::type_identity_t<T>>> &list)
{
    return std::any_of(list.begin(), list.end(), [&](const auto &element) { return element && *element == value; });
}

template<class T>
bool isOneOf(const T &value, std::initializer_list<std::optional<std::type_identity_t<T>>> list)
{
    return isOneOf(value, std::vector<std::optional<T>>(list));
}

template<class T>
bool isOneOf(const std::optional<T> &value, const std::vector<std::optional<std::type_identity_t<T>>> &list)
{
    if (value)
        return isOneOf(*value, list);
    return std::any_of(list.begin(), list.end(), [](const auto &element) { return !element; });
}

template<class T>
bool isOneOf(const std::optional<T> &value, std::initializer_list<std::optional<std::type_identity_t<T>>> list)
{
    return isOneOf(value, std::vector<std::optional<T>>(list));
}
