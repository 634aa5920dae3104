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
};
