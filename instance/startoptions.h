#pragma once
// The program's command line, decided before the application object exists:
// an argument that starts with "-" is an option, never a project file.

#include <QtCore/QString>
#include <QtCore/QStringList>

class StartOptions
{
public:
    // --help (-h) and --version (-v) are answered from the raw arguments:
    // they need no window system and leave the instance lock alone. Returns
    // the exit code when one of them was given and answered, else -1.
    static int answerInformationOptions(int argc, char **argv);
    // The toolkit ends the process when it finds no display: an option that
    // is neither ours nor one of the toolkit's ends the program first, with
    // status 2 and one line on standard error, as does a toolkit option
    // without its value. Returns 2 then, else -1.
    static int refuseUnknownOptions(int argc, char **argv);
    // The first argument after the program name that starts with "-" and is
    // no toolkit option (-platform, -style, -display, ..., also written with
    // two dashes) nor the value of one; empty when there is none. When it is
    // a toolkit option missing its value, *missingValue is set.
    static QString unknownOption(const QStringList &arguments, bool *missingValue = nullptr);

    // For scripts/run.sh, which starts no demo beside a running instance
    // (not in the help): the start looks for the instance as every start
    // does, by its answer and its lock, and hands over (status 0) or is
    // refused (1), but never becomes the instance: with none running it
    // ends with kNoInstance and leaves nothing behind.
    static constexpr const char *kFindInstance = "--find-instance";
    static constexpr int kNoInstance = 3;
    // Asked where the toolkit can open no display (none named, or one it
    // cannot reach), the start cannot tell: it says so in one line
    // (noDisplay()) and ends with kNoDisplay, where the toolkit would abort.
    static constexpr int kNoDisplay = 4;
    static bool findInstanceOnly(int argc, char **argv);
    static QString noDisplay();
};
