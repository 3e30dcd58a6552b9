// The states of a session's state machine in which a command of its command table is taken.
//
// Thread use: a constant value; no state of its own.
#pragma once

#include <initializer_list>

// A set of the values of the enum `State`, whose values must lie between 0 and 31.
template <typename State>
class CStateSet
{
public:
    constexpr CStateSet(std::initializer_list<State> states)
    {
        for (const State state : states)
            m_bits |= Bit(state);
    }

    constexpr bool Contains(State state) const { return (m_bits & Bit(state)) != 0; }

private:
    static constexpr unsigned Bit(State state) { return 1u << static_cast<unsigned>(state); }

    unsigned m_bits = 0;
};
