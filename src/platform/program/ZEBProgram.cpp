#include "platform/program/ZEBProgram.h"

#include <csignal>
#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcTrace, "corvane.trace", QtWarningMsg)

namespace ZEBProgram {

bool helpRequested(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

void printUsage(const char *usage)
{
    std::fputs(usage, stdout);
    std::fflush(stdout);
}

void silenceChatter()
{
    // Rules set here rank below QT_LOGGING_CONF and QT_LOGGING_RULES, so the
    // user can still turn any category back on.
    QLoggingCategory::setFilterRules(QStringLiteral("corvane.*.debug=false\ncorvane.*.info=false"));
}

void ignoreFileSizeLimitSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace ZEBProgram
