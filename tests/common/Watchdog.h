#pragma once

#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends the test process with a message when it is still alive after `patience`: a test of
// code that could wait for ever then fails instead of hanging the suite.
class Watchdog {
public:
    Watchdog(std::chrono::seconds patience, const char* what) : m_what(what)
    {
        m_thread = std::thread([this, patience] {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_for(lock, patience, [this] { return m_disarmed; }))
                qFatal("Still waiting after the watchdog's patience ran out: %s", m_what);
        });
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    const char* m_what;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_disarmed = false;
    std::thread m_thread;
};
