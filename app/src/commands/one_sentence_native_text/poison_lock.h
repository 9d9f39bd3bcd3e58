#pragma once

#include <base/result.h>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace vorlane::native_text {

// A value behind a mutex that remembers when a holder left by an exception:
// the value may then be half-updated, so every later lock fails with the
// owner's "… lock poisoned" text instead of working on it.
template<typename T>
class PoisonableLock {
public:
    class Guard {
    public:
        Guard(PoisonableLock& owner)
            : m_owner(&owner)
            , m_lock(owner.m_mutex)
            , m_exceptions(std::uncaught_exceptions())
        {
        }
        Guard(Guard&&) = default;
        ~Guard()
        {
            if (m_owner && m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
        }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        PoisonableLock* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    template<typename... Args>
    explicit PoisonableLock(Args&&... args)
        : m_value(std::forward<Args>(args)...)
    {
    }

    // The guard, or `poisoned_text` when an earlier holder left by an exception.
    Result<Guard> lock(const std::string& poisoned_text)
    {
        Guard guard(*this);
        if (m_poisoned)
            return Error(poisoned_text);
        return guard;
    }

    bool is_poisoned()
    {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }

    // Tests use this to see the poisoned road without a real fault.
    void poison_for_testing()
    {
        std::lock_guard lock(m_mutex);
        m_poisoned = true;
    }
    void clear_poison_for_testing()
    {
        std::lock_guard lock(m_mutex);
        m_poisoned = false;
    }

private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value;
};

}
