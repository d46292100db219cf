#pragma once

#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// What a call that can fail hands back across a folder's edge: its value, or
// why there is none. The reason is a sentence that can be shown to the user
// as it stands; the code tells apart the failures a caller acts on in
// different ways (each producer names its own codes in an enum of its own).
// A call whose success carries nothing takes `void` as its value.
//
// Completion handlers keep their `ZEBError`: this type is for answers given
// at once, where a caller otherwise had to learn from the signature whether
// to look for a message, an enum or a throw.
// The code of a producer that fails in one way only: its reason says the rest.
enum class ZEBFailed { Failed };

template<typename Value, typename Code = ZEBFailed>
class [[nodiscard]] ZEBResult
{
    using Stored = std::conditional_t<std::is_void_v<Value>, std::monostate, Value>;

public:
    struct Failure
    {
        Code code;
        QString reason;
    };

    // Success with nothing to carry.
    ZEBResult()
        requires std::is_void_v<Value>
        : m_value(std::monostate())
    {
    }
    ZEBResult(Stored value)
        requires(!std::is_void_v<Value>)
        : m_value(std::move(value))
    {
    }
    ZEBResult(Failure failure) : m_failure(std::move(failure)) {}

    static ZEBResult failure(Code code, QString reason) { return ZEBResult(Failure{code, std::move(reason)}); }
    static ZEBResult failure(QString reason)
        requires std::is_same_v<Code, ZEBFailed>
    {
        return failure(ZEBFailed::Failed, std::move(reason));
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only on success.
    const Stored &value() const
        requires(!std::is_void_v<Value>)
    {
        return *m_value;
    }
    Stored &value()
        requires(!std::is_void_v<Value>)
    {
        return *m_value;
    }

    // Only on failure; neither means anything after a success.
    Code code() const { return m_failure.code; }
    const QString &reason() const { return m_failure.reason; }

private:
    std::optional<Stored> m_value;
    Failure m_failure{};
};
