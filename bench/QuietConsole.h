#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Points standard output at /dev/null for as long as it lives, so that the console lines a
// benchmark's work prints cost their writes but do not flood the report.
class QuietConsole {
public:
    QuietConsole()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietConsole()
    {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int m_saved = -1;
};
